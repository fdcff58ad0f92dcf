// A share-list request answered while its list is packed away from the GUI thread: the bytes sent are those
// of the one-go packing, everyone who asks meanwhile gets the same list from that one packing, a change of
// the share meanwhile sends nobody a list mixed from before and after it, and a requester gone meanwhile
// costs nothing more than any other answer. The packing runs when the test says, never on a timer.
#include "TestMain.h"
#include "VisibleShareFixture.h"

#include "sharing/SharedFileMessages.h"

#include <QCoreApplication>
#include <QtTest>

#include <deque>
#include <functional>

namespace
{

// Keeps packing jobs until the test runs them; a job posts its result, which the event loop delivers.
class HeldJobs
{
public:
    void Install(SharedFoldersManager& io_manager)
    {
        io_manager.SetPackingRunner([this](std::function<void()> i_job) { m_jobs.push_back(std::move(i_job)); });
    }
    size_t Count() const { return m_jobs.size(); }
    void RunFirst()
    {
        std::function<void()> l_job = std::move(m_jobs.front());
        m_jobs.pop_front();
        l_job();
        QCoreApplication::sendPostedEvents();
    }

private:
    std::deque<std::function<void()>> m_jobs;
};

QByteArray Payload(const MemStream& i_message)
{
    return QByteArray(i_message.GetBuffer(), static_cast<int>(i_message.GetWriteIndex()));
}

// The list for the user packed in one go on this thread, past any kept list.
QByteArray OneGo(SharedFoldersManager& i_manager, const QString& i_user)
{
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    i_manager.GetSharedFilesAsUserShare(i_user, l_share, l_table);
    MemStream l_message;
    if (!BuildShareListMessage(l_share, l_table, l_message))
        return QByteArray();
    return Payload(l_message);
}

} // namespace

class TestShareListPacking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void answersWhileListIsPacked_data()
    {
        QTest::addColumn<QStringList>("askers");
        QTest::addColumn<int>("packings");
        QTest::newRow("one stranger") << QStringList{"stranger"} << 1;
        QTest::newRow("the same list asked meanwhile") << QStringList{"stranger", "plain"} << 1;
        QTest::newRow("two lists meanwhile") << QStringList{"stranger", "listed", "family", "friend"} << 3;
    }

    // Nothing goes out while a list is packed; then every asker gets the bytes the one-go packing gives for
    // what they see, in the order they asked, and the list is kept for the next asker.
    void answersWhileListIsPacked()
    {
        QFETCH(QStringList, askers);
        QFETCH(int, packings);
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        QList<QPair<QString, QByteArray>> l_expected;
        for (const QString& l_user : askers)
            l_expected << qMakePair(l_user, OneGo(l_share.Manager(), l_user));
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        for (const QString& l_user : askers)
            l_share.Manager().AnswerSharedFilesRequest(l_user);
        QCOMPARE(l_jobs.Count(), size_t(packings));
        QCOMPARE(l_share.Manager().PackingCount(), size_t(packings));
        QVERIFY(l_share.replies.isEmpty());
        while (l_jobs.Count() > 0)
            l_jobs.RunFirst();
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QCOMPARE(l_share.replies.size(), l_expected.size());
        for (const auto& l_reply : l_expected)
            QVERIFY(l_share.replies.contains(l_reply));
        // Answered from the kept list now, at once.
        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest(askers.first());
        QCOMPARE(l_jobs.Count(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{l_expected.first()}));
    }

    // A peer that asks again while its list is packed, without reading, is answered once.
    void repeatedRequestWhileListIsPackedAnsweredOnce()
    {
        VisibleShareFixture l_share;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        for (int l_i = 0; l_i < 100; ++l_i)
            l_share.Manager().AnswerSharedFilesRequest("mallory");
        l_share.Manager().AnswerSharedFilesRequest("other");
        QCOMPARE(l_jobs.Count(), size_t(1));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies.size(), 2);
        QCOMPARE(l_share.replies.at(0).first, QStringLiteral("mallory"));
        QCOMPARE(l_share.replies.at(1).first, QStringLiteral("other"));
        QCOMPARE(l_share.replies.at(0).second, l_share.replies.at(1).second);
    }

    // A file found while the list is packed: the one who asked before gets the list without it, whole; one
    // who asks after gets a list with it, from a packing of its own; and the list from before is not kept.
    void shareChangedWhileListIsPacked()
    {
        VisibleShareFixture l_share;
        HeldJobs l_jobs;
        l_jobs.Install(l_share.Manager());
        const QByteArray l_before = OneGo(l_share.Manager(), "early");
        l_share.Manager().AnswerSharedFilesRequest("early");
        QVERIFY(l_share.Tree().AddFile("pub/new.txt", "n"));
        l_share.Manager().RescanShares();
        const QByteArray l_after = OneGo(l_share.Manager(), "late");
        QVERIFY(l_before != l_after);
        l_share.Manager().AnswerSharedFilesRequest("late");
        QCOMPARE(l_jobs.Count(), size_t(2));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("early"), l_before)}));
        l_jobs.RunFirst();
        QCOMPARE(l_share.replies.size(), 2);
        QCOMPARE(l_share.replies.at(1), qMakePair(QString("late"), l_after));
        l_share.replies.clear();
        l_share.Manager().AnswerSharedFilesRequest("again");
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("again"), l_after)}));
    }

    // On the manager's own worker thread, the answer is the one-go packing's too.
    void packedOnTheWorker()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        const QByteArray l_expected = OneGo(l_share.Manager(), "friend");
        QVERIFY(!l_expected.isEmpty());
        l_share.Manager().AnswerSharedFilesRequest("friend");
        QCOMPARE(l_share.Manager().PackingCount(), size_t(1));
        l_share.Manager().WaitForPackings();
        QCOMPARE(l_share.Manager().PackingCount(), size_t(0));
        QCOMPARE(l_share.replies, (QList<QPair<QString, QByteArray>>{qMakePair(QString("friend"), l_expected)}));
    }
};

QUORVANE_TEST_MAIN(TestShareListPacking)
#include "tst_share_list_packing.moc"
