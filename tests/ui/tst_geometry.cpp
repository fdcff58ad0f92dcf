// Window, splitter and column sizes remembered by name: recording and restoring, sharing between widgets
// of one name, what is never stored, and the round trip through the state file in a second process.
#include "TestMain.h"
#include "store/DataSaver.h"
#include "ui/ColumnWidths.h"
#include "ui/ResizableWindow.h"
#include "ui/SizeManager.h"
#include "ui/WindowSizeProxy.h"

#include <QHeaderView>
#include <QProcess>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace
{
// A window that records what the manager asks of it and reports moves as the test says.
class FakeWindow : public ResizableWindow
{
public:
    // The getters return plain fields, which a test fills in before registering the window to give
    // it a geometry.
    int GetX() override { return m_x; }
    int GetY() override { return m_y; }
    int GetWidth() override { return m_width; }
    int GetHeight() override { return m_height; }
    // Stores the position and logs the call but emits no WindowMoved, so a restore causes no
    // signal that could be taken for a move by the user.
    void SetPosition(int i_x, int i_y) override
    {
        m_calls << QStringLiteral("position %1 %2").arg(i_x).arg(i_y);
        m_x = i_x;
        m_y = i_y;
    }
    void SetSize(int i_width, int i_height) override
    {
        m_calls << QStringLiteral("size %1 %2").arg(i_width).arg(i_height);
        m_width = i_width;
        m_height = i_height;
    }
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    // Position and size calls go into one list, so their order can be checked as well.
    QStringList m_calls;
};

// The stored window geometry of a name as "x y width height".
QString StoredWindow(const char* i_name)
{
    // The lookup yields a null item for a name that was never stored; the empty string returned
    // then equals no real geometry.
    ItemPtr l_window = d.GetType("sizer_window")->HasItem(i_name);
    if (l_window.IsNull())
        return QString();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(l_window["sizer_x"].AsInt())
        .arg(l_window["sizer_y"].AsInt())
        .arg(l_window["sizer_width"].AsInt())
        .arg(l_window["sizer_height"].AsInt());
}

// Stored sizes of a tree or splitter name, by column or pane number.
QMap<int, int> StoredParts(const char* i_nameType, const char* i_name, const char* i_partType,
                           const char* i_numberType)
{
    // The map is sorted by number, so the order in which the parts were created doesn't matter.
    // Two parts with the same number would collapse into one entry, which is why
    // treesShareSizesPerName also counts the column items.
    QMap<int, int> l_sizes;
    ItemPtr l_name = d.GetType(i_nameType)->HasItem(i_name);
    for (const ItemPtr& l_part : l_name.GetItems(i_partType))
        l_sizes.insert(l_part[i_numberType].AsInt(), l_part["sizer_size"].AsInt());
    return l_sizes;
}

QMap<int, int> StoredColumns(const char* i_name)
{
    return StoredParts("sizer_tree", i_name, "sizer_tree_column", "sizer_tree_column_number");
}

QMap<int, int> StoredPanes(const char* i_name)
{
    return StoredParts("sizer_splitter", i_name, "sizer_splitter_index", "sizer_splitter_index_number");
}

// Gives each column a width of its own, 50, 60, 70 and so on, so mixed-up columns show. The last
// one stretches to fill the view, so its width isn't a chosen one. The caller owns the tree.
QTreeWidget* Tree(int i_columns)
{
    QTreeWidget* lp_tree = new QTreeWidget;
    lp_tree->setColumnCount(i_columns);
    lp_tree->header()->setStretchLastSection(true);
    for (int l_column = 0; l_column < i_columns; ++l_column)
        lp_tree->header()->resizeSection(l_column, 50 + 10 * l_column);
    return lp_tree;
}

// The panes belong to the splitter and the splitter to the caller. The width has to hold the panes
// and the handle between them.
QSplitter* Splitter(int i_panes, int i_width)
{
    QSplitter* lp_splitter = new QSplitter(Qt::Horizontal);
    for (int l_pane = 0; l_pane < i_panes; ++l_pane)
        lp_splitter->addWidget(new QWidget);
    lp_splitter->resize(i_width, 100);
    // Showing the splitter lays it out; before that sizes() doesn't report real pane widths.
    lp_splitter->show();
    return lp_splitter;
}

// What the user's drag does: new sizes, then the splitter's own signal.
void Drag(QSplitter* ip_splitter, const QList<int>& i_sizes)
{
    ip_splitter->setSizes(i_sizes);
    // setSizes() doesn't emit splitterMoved, so the signal is sent by hand. Handle 1 is the one
    // between the first two panes, and its position is about the width of the first pane.
    emit ip_splitter->splitterMoved(i_sizes.value(0), 1);
}

// Through these two environment variables restoredAfterRestart tells its child process what to do
// and with which file. In an ordinary run the phase isn't set and childPhase skips itself.
const char* const s_phaseVariable = "QUORVANE_GEOMETRY_PHASE";
const char* const s_fileVariable = "QUORVANE_GEOMETRY_FILE";
} // namespace

// The tests share one size manager and the global store d. They act on real or fake widgets and
// then read the store through the helpers above, so both the widgets and what is remembered about
// them are checked.
class TestGeometry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Neither pointer is kept here; the tests reach the two objects through the globals
        // dataSaver and sizeManager.
        new DataSaver;
        new SizeManager;
        QVERIFY(sizeManager);
    }
    // Runs before each test function and each data row, so a name such as main_window, which
    // several tests use, starts out unknown.
    void init() { d.RemoveAllItems(); }

    void windowRecordedFollowedAndRestored()
    {
        FakeWindow l_first;
        l_first.m_x = 10, l_first.m_y = 20, l_first.m_width = 640, l_first.m_height = 480;
        // The name is still unknown, so registering records the window's geometry and asks nothing
        // of the window.
        sizeManager->RegisterResizableWindow("main_window", &l_first);
        QVERIFY(l_first.m_calls.isEmpty());
        QCOMPARE(StoredWindow("main_window"), QStringLiteral("10 20 640 480"));

        // The fake's own fields stay at 10 20 640 480, so the new stored values can only come from
        // the arguments of the signals.
        emit l_first.WindowMoved(15, 25);
        emit l_first.WindowResized(800, 600);
        QCOMPARE(StoredWindow("main_window"), QStringLiteral("15 25 800 600"));
        // The replaced values went, as nothing else holds them.
        QVERIFY(d.GetType("sizer_x")->HasItem("10").IsNull());
        QVERIFY(d.GetType("sizer_height")->HasItem("480").IsNull());

        // A second window at the same x shares the value item, which must outlive the first one's move.
        FakeWindow l_second;
        l_second.m_x = 15, l_second.m_y = 1, l_second.m_width = 2, l_second.m_height = 3;
        sizeManager->RegisterResizableWindow("other_window", &l_second);
        // Only the first window leaves x 15 for 99; the second still refers to the item for 15.
        emit l_first.WindowMoved(99, 25);
        QCOMPARE(StoredWindow("other_window"), QStringLiteral("15 1 2 3"));
        QCOMPARE(StoredWindow("main_window"), QStringLiteral("99 25 800 600"));

        // Restoring: position first, then size, and nothing written back by the restore itself.
        FakeWindow l_next;
        // The name is known now, so the stored geometry is applied to the window instead of the
        // window's zeros being recorded.
        sizeManager->RegisterResizableWindow("main_window", &l_next);
        QCOMPARE(l_next.m_calls, (QStringList{"position 99 25", "size 800 600"}));
        QCOMPARE(StoredWindow("main_window"), QStringLiteral("99 25 800 600"));
    }

    // The real proxy: the maximised geometry never reaches the store.
    void maximisedNeverStored()
    {
        QWidget l_window;
        l_window.setGeometry(40, 50, 300, 200);
        WindowSizeProxy* lp_proxy = new WindowSizeProxy(&l_window);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        sizeManager->RegisterResizableWindow("main_window", lp_proxy);
        // The window system may have placed the window elsewhere than at 40 50, so the expected
        // position is read from the window; only the size is taken as given.
        const QString l_normal = StoredWindow("main_window");
        QCOMPARE(l_normal,
                 QStringLiteral("%1 %2 300 200").arg(l_window.geometry().x()).arg(l_window.geometry().y()));

        l_window.showMaximized();
        QTRY_VERIFY(l_window.isMaximized());
        // The maximised state can be reported before the new size arrives. Waiting for the width
        // to change makes sure there was a size that could have been stored by mistake.
        QTRY_VERIFY(l_window.width() != 300);
        // Handles whatever is still queued, so that a late write to the store would show in the
        // next check.
        QCoreApplication::processEvents();
        QCOMPARE(StoredWindow("main_window"), l_normal);

        l_window.showNormal();
        QTRY_VERIFY(!l_window.isMaximized());
        l_window.resize(333, 222);
        // Only the size is compared, as the position may change on the way back from maximised:
        // section 2 onwards of "40 50 333 222" is "333 222".
        QTRY_COMPARE(StoredWindow("main_window").section(' ', 2), QStringLiteral("333 222"));
    }

    void treesShareSizesPerName()
    {
        QScopedPointer<QTreeWidget> lp_first(Tree(4)), lp_second(Tree(4));
        sizeManager->RegisterTreeWidget("search_results", lp_first.data());
        // Every column but the stretched last one.
        QCOMPARE(StoredColumns("search_results"), (QMap<int, int>{{0, 50}, {1, 60}, {2, 70}}));
        sizeManager->RegisterTreeWidget("search_results", lp_second.data());

        // One resize must reach both the store and the other tree of the name.
        lp_first->header()->resizeSection(2, 140);
        QCOMPARE(lp_second->header()->sectionSize(2), 140);
        QCOMPARE(StoredColumns("search_results"), (QMap<int, int>{{0, 50}, {1, 60}, {2, 140}}));
        // Two trees are registered but there are three column items, not six: widths belong to the
        // name, not to the widget.
        QCOMPARE(d.GetType("sizer_tree_column")->ItemCount(), size_t(3));
        // The sharing works in the other direction too; the tree registered first has no special
        // role.
        lp_second->header()->resizeSection(0, 61);
        QCOMPARE(lp_first->header()->sectionSize(0), 61);

        // A later tree of the name takes the stored widths; its stretched last column is left alone.
        QScopedPointer<QTreeWidget> lp_third(Tree(4));
        lp_third->header()->resizeSection(3, 33);
        sizeManager->RegisterTreeWidget("search_results", lp_third.data());
        QCOMPARE(lp_third->header()->sectionSize(0), 61);
        QCOMPARE(lp_third->header()->sectionSize(2), 140);
        QCOMPARE(lp_third->header()->sectionSize(3), 33);
        QVERIFY(!StoredColumns("search_results").contains(3));

        // Closing a tab removes only its widget item.
        const Value l_address(lp_first.data());
        lp_first.reset();
        QVERIFY(d.GetType("sizer_tree_widget")->HasItem(l_address).IsNull());
        // The second and third trees remain.
        QCOMPARE(d.GetType("sizer_tree_widget")->ItemCount(), size_t(2));
        QCOMPARE(StoredColumns("search_results").value(2), 140);
    }

    void equalWidthsShareOneSizeItem()
    {
        QScopedPointer<QTreeWidget> lp_tree(Tree(3));
        // Without a stretched last column all three widths are recorded, the last one, 70, among
        // them.
        lp_tree->header()->setStretchLastSection(false);
        lp_tree->header()->resizeSection(0, 90);
        lp_tree->header()->resizeSection(1, 90);
        sizeManager->RegisterTreeWidget("user_list", lp_tree.data());
        QCOMPARE(StoredColumns("user_list"), (QMap<int, int>{{0, 90}, {1, 90}, {2, 70}}));
        // A width is an item of its own that columns refer to, so two columns of 90 meet at one
        // item.
        ItemPtr l_shared = d.GetType("sizer_size")->HasItem("90");
        QCOMPARE(l_shared.GetItems("sizer_tree_column").size(), size_t(2));
        // Column 0 moves to 95, but column 1 still holds 90, so that item must stay. Once column 1
        // moves to 96 nothing refers to it and it must go.
        lp_tree->header()->resizeSection(0, 95);
        QCOMPARE(StoredColumns("user_list"), (QMap<int, int>{{0, 95}, {1, 90}, {2, 70}}));
        QVERIFY(d.GetType("sizer_size")->HasItem("90").IsNotNull());
        lp_tree->header()->resizeSection(1, 96);
        QVERIFY(d.GetType("sizer_size")->HasItem("90").IsNull());
    }

    // An empty list stands for a call without defaults, where the splitter's current sizes are
    // recorded.
    void splitterRecording_data()
    {
        QTest::addColumn<QList<int>>("defaults");
        QTest::newRow("current sizes") << QList<int>();
        QTest::newRow("given defaults") << QList<int>{180, 220};
    }
    void splitterRecording()
    {
        QFETCH(QList<int>, defaults);
        QScopedPointer<QSplitter> lp_splitter(Splitter(2, 405));
        lp_splitter->setSizes({300, 100});
        // Read back rather than assumed, as the splitter may adjust the sizes it is asked for to
        // its real width.
        const QList<int> l_before = lp_splitter->sizes();
        // Defaults are only remembered: with {180, 220} the store holds 180 and 220 while the
        // splitter on screen keeps the sizes it had.
        sizeManager->RegisterSplitter("room_splitter", lp_splitter.data(), defaults);
        const QList<int> l_recorded = defaults.isEmpty() ? l_before : defaults;
        QCOMPARE(StoredPanes("room_splitter"), (QMap<int, int>{{0, l_recorded[0]}, {1, l_recorded[1]}}));
        QCOMPARE(lp_splitter->sizes(), l_before);
    }

    void splittersShareAndRestore()
    {
        QScopedPointer<QSplitter> lp_first(Splitter(2, 405)), lp_second(Splitter(2, 405));
        sizeManager->RegisterSplitter("room_splitter", lp_first.data());
        sizeManager->RegisterSplitter("room_splitter", lp_second.data());
        Drag(lp_first.data(), {150, 250});
        // The drag's sizes are read back for the same reason, and the second splitter and the
        // store are held to these.
        const QList<int> l_dragged = lp_first->sizes();
        QCOMPARE(lp_second->sizes(), l_dragged);
        QCOMPARE(StoredPanes("room_splitter"), (QMap<int, int>{{0, l_dragged[0]}, {1, l_dragged[1]}}));

        // One pane fewer than remembered: the remembered sizes are all handed over and used as far as they
        // go.
        lp_first.reset();
        lp_second.reset();
        // The widget items go with their splitters, while the remembered sizes stay for the next
        // one of the name.
        QCOMPARE(d.GetType("sizer_splitter_widget")->ItemCount(), size_t(0));
        QScopedPointer<QSplitter> lp_single(Splitter(1, 405));
        sizeManager->RegisterSplitter("room_splitter", lp_single.data());
        QCOMPARE(lp_single->sizes().size(), 1);
        QScopedPointer<QSplitter> lp_later(Splitter(2, 405));
        // The splitter with a single pane must not have cut down or replaced what was remembered,
        // so one with two panes still gets both dragged sizes.
        sizeManager->RegisterSplitter("room_splitter", lp_later.data());
        QCOMPARE(lp_later->sizes(), l_dragged);
    }

    // An earlier version saved the widths it had, its 40-pixel default for a column of figures among them; a
    // state file of it puts them back narrower than the figures the font now needs. Such a width is widened
    // to fit them; a width wider than they need, and the widths of columns without such texts, stay as saved.
    void savedWidthsNarrowerThanTheirTextsWidened_data()
    {
        // Each row pairs a saved width with a figure to show in the column. Widths 40 and 12 are
        // meant to be too narrow for the declared text, 400 to be wide enough.
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("figure");
        QTest::newRow("old default 40, speed") << 40 << QStringLiteral("99999.9");
        QTest::newRow("old default 40, small speed") << 40 << QStringLiteral("100.0");
        QTest::newRow("dragged to 12") << 12 << QStringLiteral("99999.9");
        QTest::newRow("wider than needed") << 400 << QStringLiteral("99999.9");
    }
    void savedWidthsNarrowerThanTheirTextsWidened()
    {
        QFETCH(int, saved);
        QFETCH(QString, figure);
        QTemporaryDir l_dir;
        QVERIFY(l_dir.isValid());
        const QString l_file = l_dir.filePath("state");
        {
            // What the earlier version left in its state file.
            ItemPtr l_name = d.GetType("sizer_tree")->GetItem(Value("download_list"));
            // Three widths for a tree of four columns; the stretched last one has none.
            const int l_widths[] = {100, saved, 30};
            for (int l_section = 0; l_section < 3; ++l_section)
            {
                ItemPtr l_column = d.GetType("sizer_tree_column")->NewItem();
                l_column += l_name;
                l_column += d.GetType("sizer_tree_column_number")->GetItem(Value(l_section));
                l_column += d.GetType("sizer_size")->GetItem(Value(l_widths[l_section]));
            }
            QVERIFY(dataSaver->Save(l_file));
            // Empties the store, so everything found after Load() has come from the file.
            d.RemoveAllItems();
        }
        dataSaver->Load(l_file);
        QCOMPARE(StoredColumns("download_list"), (QMap<int, int>{{0, 100}, {1, saved}, {2, 30}}));

        QScopedPointer<QTreeWidget> lp_tree(Tree(4));
        lp_tree->setHeaderLabels({"User", "Kbs", "File", "Rest"});
        // Column 1 names the widest text it must hold before the tree is registered, so the need
        // is known when the saved width comes back. Column 2 names none, so its saved 30 stays
        // although 125 is given as its default.
        FitColumnToTexts(lp_tree.data(), 1, 40, {QStringLiteral("99999.9")});
        FitColumnToTexts(lp_tree.data(), 2, 125, {});
        sizeManager->RegisterTreeWidget("download_list", lp_tree.data());
        // The row is added after registering, so the width can't have been taken from the cell's
        // contents.
        auto* lp_row = new QTreeWidgetItem(lp_tree.data(), {"bob", figure, "a.mp3", QString()});
        lp_tree->resize(900, 200);
        lp_tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_tree.data()));
        // The view's own delegate measures the figure in its cell.
        const int l_needed = lp_tree->sizeHintForIndex(lp_tree->indexFromItem(lp_row, 1)).width();
        QVERIFY2(l_needed <= lp_tree->columnWidth(1),
                 qPrintable(QStringLiteral("%1 needs %2, the column has %3")
                                .arg(figure)
                                .arg(l_needed)
                                .arg(lp_tree->columnWidth(1))));
        // The larger of saved width and need wins: 400 stays 400 if the text needs less, while 12
        // grows to the need.
        QCOMPARE(lp_tree->columnWidth(1), std::max(saved, ColumnTextNeed(lp_tree.data(), 1)));
        QCOMPARE(lp_tree->columnWidth(0), 100);
        QCOMPARE(lp_tree->columnWidth(2), 30);
        // The widened width is remembered; the others stay as saved.
        QCOMPARE(StoredColumns("download_list"),
                 (QMap<int, int>{{0, 100}, {1, lp_tree->columnWidth(1)}, {2, 30}}));
        // Widening must not stop later recording: a width the user drags to is still remembered.
        lp_tree->header()->resizeSection(1, 300);
        QCOMPARE(StoredColumns("download_list").value(1), 300);
    }

    // The sizes survive a restart: one process records and saves, a second one loads and restores.
    void restoredAfterRestart()
    {
        QTemporaryDir l_dir;
        QVERIFY(l_dir.isValid());
        const QString l_file = l_dir.filePath("state");
        // The order matters, as the second child reads the file the first one wrote. Separate
        // processes share nothing else, so nothing can survive in memory.
        for (const char* l_phase : {"save", "load"})
        {
            QProcess l_child;
            QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
            l_environment.insert(s_phaseVariable, l_phase);
            l_environment.insert(s_fileVariable, l_file);
            l_child.setProcessEnvironment(l_environment);
            // Errors are merged into the output, so a failing child's whole report can be shown
            // below.
            l_child.setProcessChannelMode(QProcess::MergedChannels);
            // Given the name of a test function, the same program runs just that one, with
            // initTestCase before it as usual.
            l_child.start(QCoreApplication::applicationFilePath(), {"childPhase"});
            QVERIFY(l_child.waitForFinished(120000));
            const QByteArray l_output = l_child.readAll();
            // An exit code of 0 isn't enough, since a child that skipped the test also ends with
            // 0; the PASS line proves that it ran.
            QVERIFY2(l_child.exitCode() == 0 && l_output.contains("PASS   : TestGeometry::childPhase()"),
                     l_output.constData());
        }
    }

    // Runs only as the child of restoredAfterRestart.
    void childPhase()
    {
        const QByteArray l_phase = qgetenv(s_phaseVariable);
        if (l_phase.isEmpty())
            QSKIP("run by restoredAfterRestart in a process of its own");
        const QString l_file = QString::fromLocal8Bit(qgetenv(s_fileVariable));
        QWidget l_window;
        // The start sizes differ from the saved ones, 310 by 210 against 321 by 234, so in the
        // load phase a match can only come from restoring.
        l_window.setGeometry(70, 80, 310, 210);
        WindowSizeProxy* lp_proxy = new WindowSizeProxy(&l_window);
        QScopedPointer<QTreeWidget> lp_tree(Tree(3));
        QScopedPointer<QSplitter> lp_splitter(Splitter(2, 405));

        if (l_phase == "save")
        {
            l_window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&l_window));
            sizeManager->RegisterResizableWindow("main_window", lp_proxy);
            sizeManager->RegisterTreeWidget("download_list", lp_tree.data());
            sizeManager->RegisterSplitter("room_list_splitter", lp_splitter.data(), {185, 220});
            lp_tree->header()->resizeSection(1, 123);
            Drag(lp_splitter.data(), {250, 150});
            l_window.resize(321, 234);
            // The resize may reach the store only after events have been handled, so the save
            // waits for it.
            QTRY_COMPARE(StoredWindow("main_window").section(' ', 2), QStringLiteral("321 234"));
            QVERIFY(dataSaver->Save(l_file));
            return;
        }

        const QList<int> l_saved = {250, 150};
        dataSaver->Load(l_file);
        // The tree has three columns, but the stretched last one was never recorded, so two widths
        // come back: the untouched 50 and the changed 123.
        QCOMPARE(StoredColumns("download_list"), (QMap<int, int>{{0, 50}, {1, 123}}));
        // Widget items stand for live widgets of one process, so they must not come back from the
        // file.
        QCOMPARE(d.GetType("sizer_tree_widget")->ItemCount(), size_t(0));
        sizeManager->RegisterResizableWindow("main_window", lp_proxy);
        QCOMPARE(l_window.size(), QSize(321, 234));
        sizeManager->RegisterTreeWidget("download_list", lp_tree.data());
        QCOMPARE(lp_tree->header()->sectionSize(1), 123);
        // The defaults {1, 1} must lose to the saved sizes; they would count only for a name not
        // yet known.
        sizeManager->RegisterSplitter("room_list_splitter", lp_splitter.data(), {1, 1});
        // One pixel of difference is allowed, as the splitter fits the sizes to its width when
        // dragged and again when restored.
        QVERIFY(qAbs(lp_splitter->sizes().value(0) - l_saved[0]) <= 1);
    }
};

// The child processes start this same program, so the main supplied here runs in them as well.
QUORVANE_TEST_MAIN(TestGeometry)
#include "tst_geometry.moc"
