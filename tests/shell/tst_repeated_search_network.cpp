// Several real instances of the program on the loopback network hold files that match one search; one user
// searches the same text twice, with a new ticket each time, as a closed and reopened search or a wish-list
// entry does. The server hands each search to every holder, as the distributed network would, and every
// holder answers both times.
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MessageBuilder.h"
#include "ServerMessages.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
// A distributed search from `i_user`, as the server embeds it.
QByteArray Search(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return ServerMessages::EmbeddedDNet(QByteArray(1, char(3)) +
                                        MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body());
}

// The search answers (message 9) the instance reported from the user.
int AnswersFrom(LoopbackInstance& io_instance, const QString& i_user)
{
    return int(io_instance.Reports()
                   .filter(QStringLiteral("peer-message %1 09000000").arg(i_user))
                   .size());
}
} // namespace

class RepeatedSearchNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void everyHolderAnswersBothSearches_data()
    {
        QTest::addColumn<int>("holders");
        QTest::newRow("two holders") << 2;
        QTest::newRow("four holders") << 4;
    }
    void everyHolderAnswersBothSearches()
    {
        QFETCH(int, holders);
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_seeker(QStringLiteral("seeker"));
        QVERIFY(l_seeker.Start(l_network.Port()));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("seeker"), LoopbackInstance::c_waitMs));

        std::vector<std::unique_ptr<QTemporaryDir>> l_shares;
        std::vector<std::unique_ptr<LoopbackInstance>> l_holders;
        QStringList l_names;
        for (int l_index = 0; l_index < holders; ++l_index)
        {
            l_shares.push_back(std::make_unique<QTemporaryDir>());
            QVERIFY(l_shares.back()->isValid());
            for (const char* lp_track : {"harbor low tide 1.mp3", "harbor low tide 2.mp3"})
            {
                QFile l_file(l_shares.back()->filePath(QString::fromLatin1(lp_track)));
                QVERIFY(l_file.open(QIODevice::WriteOnly) && l_file.write("x") == 1);
            }
            const QString l_name = QStringLiteral("holder%1").arg(l_index);
            l_names << l_name;
            l_holders.push_back(std::make_unique<LoopbackInstance>(l_name));
            QVERIFY(l_holders.back()->Start(l_network.Port(),
                                            {"public_shared_folder=" + l_shares.back()->path()}));
            QVERIFY(l_network.WaitForPorts(l_name, LoopbackInstance::c_waitMs));
        }
        // Each holder tells the server its counts once its scan has indexed the two files.
        for (const QString& l_name : l_names)
            QVERIFY(ScriptedServer::SpinUntil(
                [&]
                {
                    const QList<QByteArray> l_counts = l_network.Bodies(l_name, 35);
                    // Folders, then files.
                    return !l_counts.isEmpty() && l_counts.last().mid(4) == MessageBuilder().U32(2).Body();
                },
                LoopbackInstance::c_waitMs));

        for (const quint32 l_ticket : {101u, 102u})
        {
            for (const QString& l_name : l_names)
                QVERIFY(l_network.SendTo(l_name, Search(QStringLiteral("seeker"), l_ticket,
                                                        QStringLiteral("harbor"))));
            const int l_round = l_ticket == 101u ? 1 : 2;
            for (const QString& l_name : l_names)
                QVERIFY2(ScriptedServer::SpinUntil([&] { return AnswersFrom(l_seeker, l_name) >= l_round; },
                                                   LoopbackInstance::c_waitMs),
                         qPrintable(l_name));
        }
        for (const QString& l_name : l_names)
            QCOMPARE(AnswersFrom(l_seeker, l_name), 2);

        for (auto& lp_holder : l_holders)
            QVERIFY(lp_holder->Stop());
        QVERIFY(l_seeker.Stop());
    }
};

QUORVANE_TEST_MAIN(RepeatedSearchNetworkTest)
#include "tst_repeated_search_network.moc"
