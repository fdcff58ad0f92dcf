// The type path finder on a schema with one-to-one and one-to-many steps, a null type, a type without
// relations, a type related to itself and a meshed group of types full of cycles. The meshed group is also
// searched the plain, exhaustive way, which the dialog's results must equal.
#include "TestMain.h"
#include "settings/TypeNavigatorDialog.h"

#include <QComboBox>
#include <QPointer>
#include <QTextBrowser>

#include <algorithm>

namespace
{
// Declares one schema in the global store, then drives the dialog through its two combo boxes and
// compares entries, lines and paths with fixed lists or with two brute-force searches. Choosing a
// start type decides which end types are offered, so the tests set the start box before they touch
// the end box. The brute-force helpers read the relations straight from the store and share
// nothing with the dialog but the Path type, which keeps their results an independent yardstick.
typedef TypeNavigatorDialog::Path Path;

// Finds a box by object name. findChild returns null for an unknown name, and the callers use the
// result unchecked, so the names must match those the dialog sets.
QComboBox* Box(TypeNavigatorDialog& i_dialog, const char* ip_name)
{
    return i_dialog.findChild<QComboBox*>(ip_name);
}

QStringList Entries(QComboBox* ip_box)
{
    QStringList l_entries;
    for (int l_index = 0; l_index < ip_box->count(); ++l_index)
        l_entries << ip_box->itemText(l_index);
    return l_entries;
}

// Sorting by name makes the order of visits independent of the order in which the store hands out
// relations. EveryPath needs this, as its list is compared with the dialog's element by element.
// The type must be declared, since the result of GetType is used directly.
std::vector<std::string> SortedRelations(const std::string& i_name)
{
    std::vector<std::string> l_names;
    for (const auto& l_relation : d.GetType(i_name)->Relations())
        l_names.push_back(l_relation.first->Name());
    std::sort(l_names.begin(), l_names.end());
    return l_names;
}

// The walk over every sequence of up to six steps.
void EveryWalk(const std::string& i_name, std::set<std::string>& io_set, int i_depth)
{
    // The depth counts upwards, so a call starting at i_depth takes at most 7 - i_depth steps: six
    // from 1, one from 6, none from 7.
    if (i_depth > 6)
        return;
    for (const std::string& l_related : SortedRelations(i_name))
    {
        io_set.insert(l_related);
        EveryWalk(l_related, io_set, i_depth + 1);
    }
}

// The depth-first search without any cut.
void EveryPath(const std::string& i_from, const std::string& i_to, Path& io_path, std::list<Path>& o_paths)
{
    // Tested before the push, so a path grows to seven types, that is six steps, and this early
    // return needs no matching pop.
    if (io_path.size() > 6)
        return;
    io_path.push_back(i_from);
    if (i_from == i_to)
    {
        // Inserting before the first strictly longer path keeps the list ascending by length, with
        // equal lengths in order of discovery. With lengths 2, 3, 3, 4 stored, a new path of 3
        // goes just before the 4.
        auto l_longer = std::find_if(o_paths.begin(), o_paths.end(),
                                     [&](const Path& i_stored) { return i_stored.size() > io_path.size(); });
        o_paths.insert(l_longer, io_path);
    }
    else
    {
        // Skipping types already on the path ends every cycle and also drops a type's relation to
        // itself, such as that of m3.
        for (const std::string& l_related : SortedRelations(i_from))
            if (std::find(io_path.begin(), io_path.end(), l_related) == io_path.end())
                EveryPath(l_related, i_to, io_path, o_paths);
    }
    // One path object serves the whole recursion, so each level must take off its own type before
    // the caller tries the next relation.
    io_path.pop_back();
}

QStringList MeshTypes()
{
    QStringList l_names;
    for (int l_index = 0; l_index < 9; ++l_index)
        l_names << QStringLiteral("m%1").arg(l_index);
    return l_names;
}
} // namespace

class TypeNavigatorTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests, which all rely on these types. In the two numbers of
    // RelateToType, a 1 in the second place makes the forward step "=>" and a 1 in the first place
    // makes the backward step "=>". So a to b with 1, 0 reads "a -> b" one way and "b => a" the
    // other.
    void initTestCase()
    {
        Type* lp_a = d.NewType("a", 0, false, true);
        Type* lp_b = d.NewType("b", 1, false, true);
        Type* lp_c = d.NewType("c", 1, false, true);
        Type* lp_flag = d.NewType("dnull", 2, true, true);
        Type* lp_e = d.NewType("e", 2, false, true);
        d.NewType("lone", 0, false, true);
        lp_a->RelateToType(lp_b, 1, 0, false); // an a holds one b
        lp_a->RelateToType(lp_c, 0, 1, true);  // an a holds many c
        lp_b->RelateToType(lp_c, 0, 0, false);
        lp_c->RelateToType(lp_flag, 1, 0, false);
        lp_flag->RelateToType(lp_e, 1, 1, false);
        lp_e->RelateToType(lp_e, 1, 1, false);

        // A ring of nine with chords: many paths, many cycles, two of the nine more than six steps apart
        // along the ring.
        std::vector<Type*> l_mesh;
        for (const QString& l_name : MeshTypes())
            l_mesh.push_back(d.NewType(l_name.toStdString(), 1, false, true));
        // Joins m0 to m1 and so on up to m7 to m8, the forward step alternating between one and
        // many. No relation joins m8 directly to m0.
        for (size_t l_index = 0; l_index + 1 < l_mesh.size(); ++l_index)
            l_mesh[l_index]->RelateToType(l_mesh[l_index + 1], 1, l_index % 2, false);
        l_mesh[0]->RelateToType(l_mesh[4], 0, 1, false);
        l_mesh[2]->RelateToType(l_mesh[6], 1, 0, false);
        l_mesh[3]->RelateToType(l_mesh[3], 1, 1, false);
    }

    void openingChoosesTheFirstPairAtOnce()
    {
        TypeNavigatorDialog l_dialog;
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Type Navigator"));
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
        l_dialog.Init();
        QStringList l_all{"a", "b", "c", "dnull", "e", "lone"};
        l_all << MeshTypes();
        QCOMPARE(Entries(Box(l_dialog, "fromTypeBox")), l_all);
        QCOMPARE(Box(l_dialog, "fromTypeBox")->currentText(), QStringLiteral("a"));
        QCOMPARE(Entries(Box(l_dialog, "toTypeBox")), QStringList({"b", "c", "dnull", "e"}));
        // The number in brackets counts the types on the path, not the steps, and shorter paths
        // come first. Green marks a path made of "->" steps alone; a single "=>" leaves the number
        // plain.
        QCOMPARE(l_dialog.Lines(), QStringList({"<font color=green><b>[2]</b></font> <b>a</b> -> <b>b</b>",
                                                "[3] <b>a</b> => <b>c</b> -> <b>b</b>"}));
        QCOMPARE(Box(l_dialog, "toTypeBox")->currentText(), QStringLiteral("b"));
        QCOMPARE(l_dialog.findChild<QTextBrowser*>("chartEdit")->toPlainText(),
                 QStringLiteral("[2] a -> b\n[3] a => c -> b"));
    }

    void linesOfAPair_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("to many") << "a"
                                 << "c"
                                 << QStringList{"[2] <b>a</b> => <b>c</b>",
                                                "<font color=green><b>[3]</b></font> <b>a</b> -> <b>b</b> -> "
                                                "<b>c</b>"};
        QTest::newRow("back to one") << "b"
                                     << "a"
                                     << QStringList{
                                            "[2] <b>b</b> => <b>a</b>",
                                            "<font color=green><b>[3]</b></font> <b>b</b> -> <b>c</b> "
                                            "-> <b>a</b>"};
        // A null type carries "[null]" behind its name wherever it stands on the path. The
        // relation of e to itself adds no line, because no type appears twice.
        QTest::newRow("through a null type")
            << "a"
            << "e"
            << QStringList{"[4] <b>a</b> => <b>c</b> -> <b>dnull</b> [null] => <b>e</b>",
                           "[5] <b>a</b> -> <b>b</b> -> <b>c</b> -> <b>dnull</b> [null] => <b>e</b>"};
        QTest::newRow("to a null type")
            << "b"
            << "dnull"
            << QStringList{"<font color=green><b>[3]</b></font> <b>b</b> -> <b>c</b> -> <b>dnull</b> [null]",
                           "[4] <b>b</b> => <b>a</b> => <b>c</b> -> <b>dnull</b> [null]"};
    }

    void linesOfAPair()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, lines);
        TypeNavigatorDialog l_dialog;
        l_dialog.Init();
        Box(l_dialog, "fromTypeBox")->setCurrentText(from);
        Box(l_dialog, "toTypeBox")->setCurrentText(to);
        // On a box that is not editable, setCurrentText ignores a text without an entry. This
        // check stops the test before it would compare the lines of another pair.
        QCOMPARE(Box(l_dialog, "toTypeBox")->currentText(), to);
        QCOMPARE(l_dialog.Lines(), lines);
    }

    void startTypeIsNeverAnEndType_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("ends");
        QTest::newRow("no relations") << "lone" << QStringList{};
        QTest::newRow("related to itself") << "e" << QStringList{"a", "b", "c", "dnull"};
        QTest::newRow("on a cycle") << "b" << QStringList{"a", "c", "dnull", "e"};
    }

    void startTypeIsNeverAnEndType()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, ends);
        TypeNavigatorDialog l_dialog;
        l_dialog.Init();
        Box(l_dialog, "fromTypeBox")->setCurrentText(from);
        QCOMPARE(Entries(Box(l_dialog, "toTypeBox")), ends);
        // Init has already chosen a and b and shown their lines, so an empty result here proves
        // that a start without ends clears the earlier output.
        if (ends.isEmpty())
        {
            QVERIFY(l_dialog.Lines().isEmpty());
            QVERIFY(l_dialog.findChild<QTextBrowser*>("chartEdit")->toPlainText().isEmpty());
        }
    }

    void relatedTypesEqualEveryWalk()
    {
        TypeNavigatorDialog l_dialog;
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        for (const auto& l_type : l_types)
        {
            // These depths allow six, four, one and no steps. At 7 both sets must keep just the
            // seeded start type.
            for (int l_depth : {1, 3, 6, 7})
            {
                std::set<std::string> l_walked{l_type.first};
                EveryWalk(l_type.first, l_walked, l_depth);
                std::set<std::string> l_found{l_type.first};
                l_dialog.GetRelatedTypes(l_type.first, l_found, l_depth);
                QVERIFY2(l_found == l_walked, l_type.first.c_str());
            }
        }
        // The ring's two ends are further apart than six steps only along the ring; the chords bring
        // every one within reach.
        std::set<std::string> l_fromEnd;
        // The set starts empty, so the nine include m8 itself, reached again by stepping to m7 and
        // back. The farthest type is m0, five steps away over m7, m6, m2 and m1.
        l_dialog.GetRelatedTypes("m8", l_fromEnd, 1);
        QCOMPARE(l_fromEnd.size(), size_t(9));
    }

    void pathsEqualTheExhaustiveSearch()
    {
        TypeNavigatorDialog l_dialog;
        l_dialog.Init();
        int l_pairs = 0;
        for (const QString& l_from : MeshTypes())
        {
            Box(l_dialog, "fromTypeBox")->setCurrentText(l_from);
            QComboBox* lp_to = Box(l_dialog, "toTypeBox");
            for (int l_index = 0; l_index < lp_to->count(); ++l_index)
            {
                lp_to->setCurrentIndex(l_index);
                Path l_walked;
                std::list<Path> l_expected;
                EveryPath(l_from.toStdString(), lp_to->itemText(l_index).toStdString(), l_walked, l_expected);
                QVERIFY(!l_expected.empty());
                // Compares order as well as content, so paths of equal length must also come in
                // the helper's order.
                QVERIFY(l_dialog.Paths() == l_expected);
                QCOMPARE(l_dialog.Lines().size(), int(l_expected.size()));
                for (const Path& l_path : l_dialog.Paths())
                {
                    QVERIFY(l_path.size() <= 7);
                    QCOMPARE(std::set<std::string>(l_path.begin(), l_path.end()).size(), l_path.size());
                    QCOMPARE(QString::fromStdString(l_path.front()), l_from);
                    QCOMPARE(QString::fromStdString(l_path.back()), lp_to->itemText(l_index));
                }
                // std::next on the first element needs a list that is not empty, which the two
                // checks above guarantee.
                for (auto l_path = l_dialog.Paths().begin(); std::next(l_path) != l_dialog.Paths().end();
                     ++l_path)
                    QVERIFY(l_path->size() <= std::next(l_path)->size());
                ++l_pairs;
            }
        }
        // Each of the nine types must offer the eight others as ends. Without this count, an empty
        // end box would skip the inner loop and pass unnoticed.
        QCOMPARE(l_pairs, 9 * 8);
    }

    void closingDeletesTheDialog()
    {
        // The dialog deletes itself on close, so it must live on the heap.
        QPointer<TypeNavigatorDialog> lp_dialog = new TypeNavigatorDialog;
        lp_dialog->Init();
        lp_dialog->show();
        lp_dialog->close();
        // Closing only posts the deletion, and no event loop runs here to carry it out, so the
        // deferred delete is delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lp_dialog.isNull());
    }
};

QUORVANE_TEST_MAIN(TypeNavigatorTest)
#include "tst_type_navigator.moc"
