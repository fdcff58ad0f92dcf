// Figures for the user list, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./user_list_bench
// 2,000 users of the own list, each in a group and some with a note, fill the Users tab at start; then all
// come online one by one in a scattered order, as the session reports them after a login, each change
// moving the row as a sort of the list would. Then all go offline again, as when the session ends.
// Baseline, in the same run: the same 2,000 `is_online` connections and disconnections with no tab
// following them. For comparison: the same changes with a full sort of the list after each one.
#include "BenchPlatform.h"
#include "ServerFixture.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "users/UserListForm.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <vector>

namespace
{
int g_users = 2000;

std::vector<ItemPtr> MakeUsers()
{
    std::vector<ItemPtr> l_users;
    Type* lp_user = d.GetType("user");
    for (int l_index = 0; l_index < g_users; ++l_index)
    {
        // Mixed case, so the comparison without regard to case does real work.
        const QString l_name =
            (l_index % 3 ? QStringLiteral("user%1") : QStringLiteral("User%1")).arg(l_index);
        const ItemPtr l_user = lp_user->GetItem(Value(l_name));
        l_user.NewItem("in_user_list")
            .Connect(
                d.GetType("user_list_group")->GetItem(Value(QStringLiteral("group%1").arg(l_index % 7))));
        if (l_index % 5 == 0)
            l_user.Connect(d.GetType("user_note")->GetItem(Value(QStringLiteral("note %1").arg(l_index))));
        l_users.push_back(l_user);
    }
    return l_users;
}

// A scattered but fixed order: a step coprime with the count visits every user once.
std::vector<ItemPtr> Scattered(const std::vector<ItemPtr>& i_users)
{
    std::vector<ItemPtr> l_order;
    for (int l_step = 0; l_step < g_users; ++l_step)
        l_order.push_back(i_users[size_t((l_step * 761) % g_users)]);
    return l_order;
}

struct Times
{
    double online = 0;
    double offline = 0;
};

Times Changes(const std::vector<ItemPtr>& i_order, QTreeWidget* ip_sortAfterEach)
{
    Times l_times;
    QElapsedTimer l_timer;
    l_timer.start();
    for (const ItemPtr& l_user : i_order)
    {
        l_user.NewItem("is_online");
        if (ip_sortAfterEach)
            ip_sortAfterEach->sortItems(0, Qt::AscendingOrder);
    }
    l_times.online = double(l_timer.nsecsElapsed()) / 1e6;
    l_timer.restart();
    for (const ItemPtr& l_user : i_order)
    {
        l_user.Disconnect("is_online");
        if (ip_sortAfterEach)
            ip_sortAfterEach->sortItems(0, Qt::AscendingOrder);
    }
    l_times.offline = double(l_timer.nsecsElapsed()) / 1e6;
    return l_times;
}

void Print(const char* ip_what, double i_ms, double i_baseline)
{
    std::printf("  %-44s %9.1f ms   baseline %7.1f ms   ratio %6.1f   the tab's share %9.1f ms\n", ip_what,
                i_ms, i_baseline, i_baseline > 0 ? i_ms / i_baseline : 0.0, i_ms - i_baseline);
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_users = 200;
    }
    const BenchHome l_home;
    QApplication l_app(argc, argv);
    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(nullptr);
    DeclareUsersTypes();
    UserNoteDialog::Init();

    const std::vector<ItemPtr> l_order = Scattered(MakeUsers());
    std::printf("user list, %d listed users\n", g_users);

    const Times l_baseline = Changes(l_order, nullptr);

    {
        UserListForm l_form;
        QElapsedTimer l_timer;
        l_timer.start();
        l_form.Init();
        const double l_fill = double(l_timer.nsecsElapsed()) / 1e6;
        std::printf("  %-44s %9.1f ms   (%d rows)\n", "fill at Init", l_fill,
                    l_form.UserList()->topLevelItemCount());
        const Times l_tab = Changes(l_order, nullptr);
        Print("2,000 users coming online, tab following", l_tab.online, l_baseline.online);
        Print("2,000 users going offline, tab following", l_tab.offline, l_baseline.offline);
        const bool l_ordered = l_form.UserList()->topLevelItem(0)->text(0) == QStringLiteral("User0");
        std::printf("  first row after all went offline: %s (%s)\n",
                    qPrintable(l_form.UserList()->topLevelItem(0)->text(0)),
                    l_ordered ? "in order" : "OUT OF ORDER");
    }
    {
        UserListForm l_form;
        l_form.Init();
        const Times l_sorted = Changes(l_order, l_form.UserList());
        Print("online, plus a full sort after each change", l_sorted.online, l_baseline.online);
        Print("offline, plus a full sort after each change", l_sorted.offline, l_baseline.offline);
    }
    return 0;
}
