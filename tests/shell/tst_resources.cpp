// The images compiled into the program: every icon name the program asks for, and the country flags under
// the lower-case codes the server sends.
#include "TestMain.h"

#include <QDir>
#include <QImage>

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(quorvane_icons);
        Q_INIT_RESOURCE(quorvane_flags);
    }

    void iconsExistAndLoad_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* l_name :
             {"offline_icon",    "online_icon",    "away_icon",        "offline_dot_icon", "online_dot_icon",
              "alert_icon",      "add_user_icon",  "remove_user_icon", "browse_icon",      "chat_icon",
              "download_icon",   "downloads_icon", "upload_icon",      "transfer_icon",    "note_icon",
              "empty_note_icon", "room_icon",      "users_icon",       "search_icon",      "wishlist_icon",
              "back_icon",       "forward_icon"})
            QTest::newRow(l_name) << QStringLiteral(":/icons/") + QLatin1String(l_name);
    }

    void iconsExistAndLoad()
    {
        QFETCH(QString, path);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QImage l_image(path);
        QVERIFY2(!l_image.isNull(), qPrintable(path));
        QCOMPARE(l_image.size(), QSize(16, 16));
    }

    // Some action sets name their icon without the slash after the colon; the resource system reads it
    // from the root all the same.
    void iconWithoutRootSlashLoads() { QVERIFY(!QImage(QStringLiteral(":icons/online_icon")).isNull()); }

    void flagsExistAndLoad_data()
    {
        QTest::addColumn<QString>("code");
        for (const char* l_code : {"ad", "de", "fr", "gb", "us", "jp", "br", "za", "zw", "england",
                                   "scotland", "wales", "catalonia", "europeanunion"})
            QTest::newRow(l_code) << QString::fromLatin1(l_code);
    }

    void flagsExistAndLoad()
    {
        QFETCH(QString, code);
        const QString l_path = QStringLiteral(":/resources/flags/") + code + QStringLiteral(".png");
        const QImage l_image(l_path);
        QVERIFY2(!l_image.isNull(), qPrintable(l_path));
        QCOMPARE(l_image.size(), QSize(16, 11));
    }

    // Every flag is a lower-case name ending in ".png"; an upper-case code or a code without a flag finds
    // nothing, so the views show an empty icon for it.
    void flagNamesAreLowerCase()
    {
        const QStringList l_flags = QDir(QStringLiteral(":/resources/flags")).entryList(QDir::Files);
        QVERIFY2(l_flags.size() >= 240, qPrintable(QString::number(l_flags.size())));
        for (const QString& l_flag : l_flags)
        {
            QVERIFY2(l_flag.endsWith(QLatin1String(".png")), qPrintable(l_flag));
            QCOMPARE(l_flag, l_flag.toLower());
        }
        QVERIFY(!l_flags.contains(QStringLiteral("fam.png")));
        QVERIFY(!QFile::exists(QStringLiteral(":/resources/flags/DE.png")));
        QVERIFY(!QFile::exists(QStringLiteral(":/resources/flags/xx.png")));
        QVERIFY(QImage(QStringLiteral(":/resources/flags/.png")).isNull());
    }
};

QUORVANE_TEST_MAIN(TestResources)
#include "tst_resources.moc"
