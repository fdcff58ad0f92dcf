// Names and folders of the index get their lower-case keys whether or not a load showed their values
// ahead: values shown and never created (stored already), values created without being shown, values that
// differ only in their bytes, more values shown than are kept, and a key handler that makes another name.
#include "ShareFixture.h"
#include "TestMain.h"
#include "sharing/ComparisonKeys.h"
#include "store/GeneralFunctions.h"

#include <QtTest>

#include <memory>
#include <string>

namespace
{
// Takes the size explicitly, so a value is compared whole even if it contains a NUL.
std::string Bytes(const ItemPtr& i_item)
{
    return std::string(i_item->ValueData(), i_item->ValueSize());
}

// Computes the expected key directly from the value, without the detour through values shown
// ahead.
std::string KeyOf(const std::string& i_value)
{
    std::string l_key;
    GetAbsoluteFileNameKey(i_value.data(), i_value.size(), l_key);
    return l_key;
}

// A handler of new keys that, once, makes another name while the first one is being connected.
struct NameInKeyHandler : DataHandler
{
    ComparisonKeys* keys = nullptr;
    std::string name;
    ItemPtr made;

    void OnKeyAdded(ItemPtr)
    {
        if (made.IsNotNull() || name.empty())
            return;
        // Set before Connect(), because connecting this name adds a key of its own and calls the
        // handler again; the check above then ends that nested call.
        made = d.GetType("shared_file_name")->NewItem(Value(name));
        keys->Connect(made);
    }
};
} // namespace

class TestComparisonKeys : public QObject
{
    Q_OBJECT

    Type* mp_names = nullptr;
    // Both types are looked up once; init() removes items only, so the pointers stay usable in
    // every test.
    Type* mp_keys = nullptr;

    // Connects a new name item of that value and checks its one key.
    bool CreateAndCheck(ComparisonKeys& io_keys, const std::string& i_value, QString& o_why)
    {
        const ItemPtr l_name = mp_names->NewItem(Value(i_value));
        io_keys.Connect(l_name);
        const ItemSet l_keys = l_name.GetItems("shared_file_lowercase_name");
        // The count is tested first, so an empty set is never dereferenced.
        if (l_keys.size() != 1 || Bytes(*l_keys.begin()) != KeyOf(i_value))
        {
            o_why = QStringLiteral("\"%1\" has %2 keys, the first \"%3\"")
                        .arg(QString::fromStdString(i_value))
                        .arg(l_keys.size())
                        .arg(l_keys.empty() ? QString() : QString::fromStdString(Bytes(*l_keys.begin())));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // The schema has to exist before the types can be looked up by name.
        DeclareSharingSchemaOnce();
        mp_names = d.GetType("shared_file_name");
        mp_keys = d.GetType("shared_file_lowercase_name");
    }
    void init() { d.RemoveAllItems(); }

    // Each step is "ahead:<value>" (a load shows the value) or "create:<value>" (the item is made and
    // connected).
    void everyNameGetsItsOwnKey_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("shown, then created in order")
            << QStringList{"ahead:Alpha.mp3", "ahead:BETA.mp3", "create:Alpha.mp3", "create:BETA.mp3"};
        // The test stores "Stored" before the first step, so it is shown but never created.
        // Matching by position alone would hand its key to Three.
        QTest::newRow("a shown value stored already makes no item")
            << QStringList{"ahead:One", "ahead:Two", "ahead:Stored", "ahead:Three", "create:One", "create:Two",
                           "create:Three"};
        // Ab and Cd are both two bytes long, so a match by length alone would give Cd the key of
        // Ab.
        QTest::newRow("same length, other bytes")
            << QStringList{"ahead:Ab", "create:Cd", "create:Ab"};
        // Yankee is created while Xray is still waiting; it needs its own key and must leave
        // Xray's usable.
        QTest::newRow("created without being shown, in between")
            << QStringList{"ahead:Xray", "create:Yankee", "create:Xray", "ahead:Zulu", "create:Zulu"};
        QTest::newRow("two names of one key") << QStringList{"ahead:Song.MP3", "ahead:song.mp3",
                                                             "create:Song.MP3", "create:song.mp3"};
        // toStdString() yields UTF-8, where these letters take several bytes each.
        QTest::newRow("beyond ASCII") << QStringList{"ahead:Ärger Über.flac", "ahead:ΚΑΛΗ.ogg",
                                                     "create:Ärger Über.flac", "create:ΚΑΛΗ.ogg"};
        QStringList l_many;
        // All 45 values are shown before the first is created, so names whose values were not kept
        // must get their keys as well.
        for (int l_n = 0; l_n < 45; ++l_n)
            l_many << QStringLiteral("ahead:Track %1 of Many.mp3").arg(l_n);
        for (int l_n = 0; l_n < 45; ++l_n)
            l_many << QStringLiteral("create:Track %1 of Many.mp3").arg(l_n);
        QTest::newRow("more shown than are kept") << l_many;
    }
    void everyNameGetsItsOwnKey()
    {
        QFETCH(QStringList, steps);
        // Has to exist before the first step, since loadAhead is set on the name type only while
        // such an object lives.
        ComparisonKeys l_keys(mp_names, mp_keys);
        mp_names->NewItem(Value("Stored"));
        for (const QString& l_step : steps)
        {
            // Takes everything after the first colon, so a value may contain colons itself.
            const std::string l_value = l_step.section(QLatin1Char(':'), 1).toStdString();
            if (l_step.startsWith(QStringLiteral("ahead:")))
                mp_names->loadAhead(l_value.data(), l_value.size());
            else
            {
                QString l_why;
                QVERIFY2(CreateAndCheck(l_keys, l_value, l_why), qPrintable(l_why));
            }
        }
    }

    void aKeyHandlerMayMakeAnotherName()
    {
        ComparisonKeys l_keys(mp_names, mp_keys);
        // Declared after l_keys and so destroyed before it; its pointer to the keys cannot outlive
        // them.
        NameInKeyHandler l_handler;
        l_handler.keys = &l_keys;
        l_handler.name = "Inner Name.mp3";
        mp_keys->itemAdded.Add(
            l_handler.AddHandler(new EventHandler<NameInKeyHandler, ItemPtr>(&l_handler, &NameInKeyHandler::OnKeyAdded)));
        // All three values are waiting when the first name is connected, so the handler takes the
        // second one's key in the middle of that work.
        for (const char* lp_value : {"Outer Name.mp3", "Inner Name.mp3", "Last Name.mp3"})
            mp_names->loadAhead(lp_value, std::strlen(lp_value));
        QString l_why;
        QVERIFY2(CreateAndCheck(l_keys, "Outer Name.mp3", l_why), qPrintable(l_why));
        // Proves that the handler ran; without it the remaining checks would say nothing about
        // nesting.
        QVERIFY(l_handler.made.IsNotNull());
        QCOMPARE(Bytes(l_handler.made.GetItem("shared_file_lowercase_name")), KeyOf("Inner Name.mp3"));
        // The nested call must leave the remaining shown value in order for the next name.
        QVERIFY2(CreateAndCheck(l_keys, "Last Name.mp3", l_why), qPrintable(l_why));
    }

    void showingStopsWithTheKeys()
    {
        {
            // The block ends the object's life before the last check: a callback left on the type
            // would refer to a destroyed object.
            ComparisonKeys l_keys(mp_names, mp_keys);
            QVERIFY(bool(mp_names->loadAhead));
        }
        QVERIFY(!mp_names->loadAhead);
    }
};

QUORVANE_TEST_MAIN(TestComparisonKeys)
#include "tst_comparison_keys.moc"
