// The developer views as the started program offers them: the store browser and the type path finder from
// their slots, each one dialog until closed and a fresh one after, and a user's item log from the per-user
// menu's slot, on the log types the start declared.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "settings/DataDialog.h"
#include "settings/ItemLogDialog.h"
#include "settings/TypeNavigatorDialog.h"
#include "users/UserMenuOptions.h"
#include "store/DataSaver.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QtTest>

namespace
{
template <class Dialog> QList<Dialog*> OpenDialogs()
{
    QList<Dialog*> l_found;
    for (QWidget* lp_widget : QApplication::topLevelWidgets())
        if (auto* lp_dialog = qobject_cast<Dialog*>(lp_widget))
            l_found << lp_dialog;
    return l_found;
}

void CloseAndDelete(QWidget* ip_dialog)
{
    ip_dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class TestDeveloperViews : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;
    MainWindow* mp_window = nullptr;

private slots:
    void initTestCase()
    {
        QCOMPARE(StateFileTool({"write", StateFile(), "username=carol", "password=pw", "use_upnp=no"}), 0);
        QVERIFY(m_server.Listen());
        mp_window = StartWindow(m_server, &m_mapper);
    }

    void cleanupTestCase() { delete mp_window; }

    void storeBrowserIsOneDialogUntilClosed()
    {
        QVERIFY(OpenDialogs<DataDialog>().isEmpty());
        mp_window->OnShowData();
        QList<DataDialog*> l_open = OpenDialogs<DataDialog>();
        QCOMPARE(l_open.size(), 1);
        QPointer<DataDialog> lp_first = l_open.first();
        QCOMPARE(lp_first->parentWidget(), mp_window);
        QVERIFY(lp_first->isVisible());
        QVERIFY(!lp_first->isModal());
        // The whole schema of the started program is listed, the log types among it.
        QVERIFY(!lp_first->findChild<QTreeWidget*>("typeList")
                     ->findItems("item_log", Qt::MatchExactly)
                     .isEmpty());

        lp_first->hide();
        mp_window->OnShowData();
        QCOMPARE(OpenDialogs<DataDialog>(), QList<DataDialog*>({lp_first.data()}));
        QVERIFY(lp_first->isVisible());

        CloseAndDelete(lp_first);
        QVERIFY(lp_first.isNull());
        mp_window->OnShowData();
        QCOMPARE(OpenDialogs<DataDialog>().size(), 1);
        QVERIFY(OpenDialogs<DataDialog>().first()->isVisible());
        CloseAndDelete(OpenDialogs<DataDialog>().first());
    }

    void typeNavigatorIsOneFilledDialogUntilClosed()
    {
        mp_window->OnTypeNavigator();
        QCOMPARE(OpenDialogs<TypeNavigatorDialog>().size(), 1);
        QPointer<TypeNavigatorDialog> lp_first = OpenDialogs<TypeNavigatorDialog>().first();
        QCOMPARE(lp_first->parentWidget(), mp_window);
        QVERIFY(lp_first->isVisible());
        QComboBox* lp_from = lp_first->findChild<QComboBox*>("fromTypeBox");
        QVERIFY(lp_from->findText("user") >= 0);
        const int l_entries = lp_from->count();

        mp_window->OnTypeNavigator();
        QCOMPARE(OpenDialogs<TypeNavigatorDialog>(), QList<TypeNavigatorDialog*>({lp_first.data()}));
        // Filled once only.
        QCOMPARE(lp_from->count(), l_entries);

        CloseAndDelete(lp_first);
        QVERIFY(lp_first.isNull());
        mp_window->OnTypeNavigator();
        QCOMPARE(OpenDialogs<TypeNavigatorDialog>().size(), 1);
        QCOMPARE(OpenDialogs<TypeNavigatorDialog>().first()->findChild<QComboBox*>("fromTypeBox")->count(),
                 l_entries);
        CloseAndDelete(OpenDialogs<TypeNavigatorDialog>().first());
    }

    void userLogOpensFromTheMenuActionsUser()
    {
        AddItemLogEntry(d.GetType("user")->GetItem(Value("dave")), "net", 1, "hello");
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, QStringLiteral("someone"));
        QAction* lp_action = l_menu.addAction(QStringLiteral("Log"), &l_options, &UserMenuOptions::OnUserLog);
        lp_action->setData(QStringLiteral("dave"));
        lp_action->trigger();

        QList<ItemLogDialog*> l_open = OpenDialogs<ItemLogDialog>();
        QCOMPARE(l_open.size(), 1);
        ItemLogDialog* lp_dialog = l_open.first();
        QVERIFY(!lp_dialog->parentWidget());
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        auto* lp_tabs = lp_dialog->findChild<QTabWidget*>("logTabWidget");
        QCOMPARE(lp_tabs->count(), 2);
        QCOMPARE(lp_tabs->tabText(1), QStringLiteral("net"));
        CloseAndDelete(lp_dialog);

        // A user the store does not know yet is created and shows an empty log.
        lp_action->setData(QStringLiteral("erin"));
        lp_action->trigger();
        QVERIFY(d.GetType("user")->HasItem(Value("erin")).IsNotNull());
        QCOMPARE(OpenDialogs<ItemLogDialog>().size(), 1);
        CloseAndDelete(OpenDialogs<ItemLogDialog>().first());

        // Called other than by an action, or by one naming nobody, it does nothing.
        l_options.OnUserLog();
        lp_action->setData(QVariant());
        lp_action->trigger();
        QVERIFY(OpenDialogs<ItemLogDialog>().isEmpty());
    }

    void logEntriesAreNeverSaved()
    {
        AddItemLogEntry(d.GetType("user")->GetItem(Value("dave")), "net", 1, "kept in memory only");
        // dave is kept in the file by nothing else here; a noted user is, and its entries still are not.
        d.GetType("user")->GetItem(Value("dave")) += d.GetType("user_note")->GetItem(Value("note"));
        const QString l_path = StateFile() + QStringLiteral(".check");
        QVERIFY(dataSaver->Save(l_path));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        const QByteArray l_saved = l_file.readAll();
        // The file names the types it holds: the note is there, no part of the log is.
        QVERIFY(l_saved.contains("user_note"));
        for (const char* lp_type : {"item_log", "log_area", "log_text", "log_level", "log_time", "log_order"})
            QVERIFY2(!l_saved.contains(lp_type), lp_type);
        QVERIFY(!l_saved.contains("kept in memory only"));
    }
};

QUORVANE_TEST_MAIN(TestDeveloperViews)
#include "tst_developer_views.moc"
