// The descriptor limit raised at start goes as far as the peer network's whole budget and no further, so
// that the programs the desktop starts from us do not inherit a limit in the hundreds of thousands; a limit
// already higher, or a hard limit lower, is left as it is.
#include "TestMain.h"

#include "peers/DescriptorBudget.h"

#include <algorithm>
#include <climits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Puts the soft limit back as it was when the test ends.
class SavedDescriptorLimit
{
public:
    SavedDescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~SavedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    rlim_t Hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
};

bool SetSoftLimit(rlim_t i_soft)
{
    rlimit l_limit{};
    ::getrlimit(RLIMIT_NOFILE, &l_limit);
    l_limit.rlim_cur = i_soft;
    return ::setrlimit(RLIMIT_NOFILE, &l_limit) == 0;
}

// The least limit under which the budget is as large as under any limit at all.
int LeastLimitForWholeBudget()
{
    const int l_whole = PeerSocketBudget(INT_MAX);
    int l_limit = 1;
    while (PeerSocketBudget(l_limit) < l_whole)
        ++l_limit;
    return l_limit;
}
} // namespace

class TestDescriptorLimit : public QObject
{
    Q_OBJECT

private slots:
    void raisesOnlyAsFarAsTheBudgetUses_data()
    {
        QTest::addColumn<int>("soft");

        QTest::newRow("tiny") << 64;
        QTest::newRow("a common default") << 1024;
        QTest::newRow("just short of the budget") << LeastLimitForWholeBudget() - 1;
        QTest::newRow("exactly the budget") << LeastLimitForWholeBudget();
        QTest::newRow("already above the budget") << LeastLimitForWholeBudget() + 1000;
    }
    void raisesOnlyAsFarAsTheBudgetUses()
    {
        QFETCH(int, soft);
        SavedDescriptorLimit l_saved;
        if (rlim_t(soft) > l_saved.Hard())
            QSKIP("the hard limit of this machine is below the case");
        QVERIFY(SetSoftLimit(rlim_t(soft)));

        const int l_wanted = LeastLimitForWholeBudget();
        const int l_expected = int(std::min<rlim_t>(l_saved.Hard(), rlim_t(std::max(soft, l_wanted))));
        QCOMPARE(RaiseDescriptorLimit(), l_expected);
        QCOMPARE(DescriptorLimit(), l_expected);
        if (l_saved.Hard() >= rlim_t(l_wanted))
            QCOMPARE(PeerSocketBudget(DescriptorLimit()), PeerSocketBudget(INT_MAX));
    }

    void hardLimitBelowTheBudgetIsReached()
    {
        SavedDescriptorLimit l_saved;
        const int l_wanted = LeastLimitForWholeBudget();
        // Lowering the hard limit cannot be undone without privilege, so this runs in a child process.
        const pid_t l_child = ::fork();
        if (l_child == 0)
        {
            rlimit l_limit{256, rlim_t(l_wanted / 2)};
            if (::setrlimit(RLIMIT_NOFILE, &l_limit) != 0)
                ::_exit(2);
            ::_exit(RaiseDescriptorLimit() == l_wanted / 2 ? 0 : 1);
        }
        QVERIFY(l_child > 0);
        int l_status = 0;
        QCOMPARE(::waitpid(l_child, &l_status, 0), l_child);
        QVERIFY(WIFEXITED(l_status));
        QCOMPARE(WEXITSTATUS(l_status), 0);
    }
};

QUORVANE_TEST_MAIN(TestDescriptorLimit)
#include "tst_descriptor_limit.moc"
