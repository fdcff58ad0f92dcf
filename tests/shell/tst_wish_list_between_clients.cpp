// Three real instances of the program on the loopback network: a searcher whose wish list repeats one search,
// each time with a new ticket that its one tab collects, and two users who hold matching files and answer
// every repetition. The tab shows each user's file once however often it was delivered; a search typed later
// for the same text lists the same files again in a tab of its own.
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MessageBuilder.h"
#include "ServerMessages.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
// A distributed search from `i_user`, as the server embeds it.
QByteArray Search(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    return ServerMessages::EmbeddedDNet(
        QByteArray(1, char(3)) + MessageBuilder().U32(49).Str(i_user).U32(i_ticket).Str(i_text).Body());
}

// The search answers (message 9) the instance reported from the user.
int AnswersFrom(LoopbackInstance& io_instance, const QString& i_user)
{
    return int(io_instance.Reports().filter(QStringLiteral("peer-message %1 09000000").arg(i_user)).size());
}

struct Holder
{
    QString name;
    QStringList files;
    std::unique_ptr<QTemporaryDir> share = std::make_unique<QTemporaryDir>();
    std::unique_ptr<LoopbackInstance> instance;
};
} // namespace

class WishListBetweenClientsTest : public QObject
{
    Q_OBJECT

    LoopbackServer m_network;
    std::unique_ptr<LoopbackInstance> mp_seeker;
    std::vector<Holder> m_holders;

    // Sends the seeker's latest search of the code (103 a wish-list one, 26 a typed one) to every holder,
    // as the distributed network would, and waits until each has answered it.
    void DeliverLatestSearch(quint32 i_code, int i_searchesSoFar, int i_answersSoFar)
    {
        QVERIFY(m_network.WaitForFrameCount(QStringLiteral("seeker"), i_code, i_searchesSoFar,
                                            LoopbackInstance::c_waitMs));
        const QByteArray l_body = m_network.Bodies(QStringLiteral("seeker"), i_code).last();
        QVERIFY(l_body.size() >= 4);
        const quint32 l_ticket = qFromLittleEndian<quint32>(l_body.constData());
        for (const Holder& l_holder : m_holders)
            QVERIFY(m_network.SendTo(l_holder.name, Search(QStringLiteral("seeker"), l_ticket, "song")));
        for (const Holder& l_holder : m_holders)
            QVERIFY2(ScriptedServer::SpinUntil(
                         [&] { return AnswersFrom(*mp_seeker, l_holder.name) >= i_answersSoFar; },
                         LoopbackInstance::c_waitMs),
                     qPrintable(l_holder.name));
    }

    // What the seeker's tab of that kind ("wish" or "typed") shows for "song".
    QString Rows(const QString& i_tag, const QString& i_kind)
    {
        mp_seeker->Command(QStringLiteral("search-rows %1 %2 song").arg(i_tag, i_kind));
        return mp_seeker->WaitForReportStartingWith(QStringLiteral("search-rows %1 ").arg(i_tag));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_network.Listen());
        mp_seeker = std::make_unique<LoopbackInstance>(QStringLiteral("seeker"));
        QVERIFY(mp_seeker->Start(m_network.Port()));
        QVERIFY(m_network.WaitForPorts(QStringLiteral("seeker"), LoopbackInstance::c_waitMs));

        m_holders.resize(2);
        m_holders[0].name = QStringLiteral("holder0");
        m_holders[0].files = QStringList{"song.mp3", "song_live.mp3", "notes.txt"};
        m_holders[1].name = QStringLiteral("holder1");
        m_holders[1].files = QStringList{"song.mp3", "cover.jpg"};
        for (Holder& l_holder : m_holders)
        {
            QVERIFY(l_holder.share->isValid());
            for (const QString& l_name : l_holder.files)
            {
                QFile l_file(l_holder.share->filePath(l_name));
                QVERIFY(l_file.open(QIODevice::WriteOnly) && l_file.write("x") == 1);
            }
            l_holder.instance = std::make_unique<LoopbackInstance>(l_holder.name);
            QVERIFY(l_holder.instance->Start(m_network.Port(),
                                             {"public_shared_folder=" + l_holder.share->path()}));
            QVERIFY(m_network.WaitForPorts(l_holder.name, LoopbackInstance::c_waitMs));
        }
        // Each holder tells the server its counts once its scan has indexed its files.
        for (const Holder& l_holder : m_holders)
            QVERIFY(ScriptedServer::SpinUntil(
                [&]
                {
                    const QList<QByteArray> l_counts = m_network.Bodies(l_holder.name, 35);
                    // Folders, then files.
                    return !l_counts.isEmpty() &&
                           l_counts.last().mid(4) ==
                               MessageBuilder().U32(quint32(l_holder.files.size())).Body();
                },
                LoopbackInstance::c_waitMs));
    }

    void cleanupTestCase()
    {
        for (Holder& l_holder : m_holders)
            QVERIFY(l_holder.instance->Stop());
        QVERIFY(mp_seeker->Stop());
    }

    void repeatedWishListSearchShowsEachFileOnce()
    {
        const QString l_rows = QStringLiteral("3 holder0|song.mp3 holder0|song_live.mp3 holder1|song.mp3");
        mp_seeker->Command(QStringLiteral("wish-list-add song"));
        for (int l_repetition = 1; l_repetition <= 3; ++l_repetition)
        {
            mp_seeker->Command(QStringLiteral("wish-list-turn"));
            DeliverLatestSearch(103, l_repetition, l_repetition);
            QCOMPARE(Rows(QStringLiteral("wish%1").arg(l_repetition), QStringLiteral("wish")),
                     QStringLiteral("search-rows wish%1 ").arg(l_repetition) + l_rows);
        }

        // A typed search is a tab of its own: what the wish list's tab shows is listed there again.
        QCOMPARE(Rows(QStringLiteral("typedBefore"), QStringLiteral("typed")),
                 QStringLiteral("search-rows typedBefore none"));
        mp_seeker->Command(QStringLiteral("search song"));
        DeliverLatestSearch(26, 1, 4);
        QCOMPARE(Rows(QStringLiteral("typed"), QStringLiteral("typed")), "search-rows typed " + l_rows);
        QCOMPARE(Rows(QStringLiteral("wishAfter"), QStringLiteral("wish")),
                 "search-rows wishAfter " + l_rows);
    }
};

QUORVANE_TEST_MAIN(WishListBetweenClientsTest)
#include "tst_wish_list_between_clients.moc"
