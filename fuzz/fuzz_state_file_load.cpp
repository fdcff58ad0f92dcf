// Loads a state file made of arbitrary bytes into a store with a few declared types, then saves what was
// loaded. Whatever the bytes, loading either succeeds or reports a damaged file; it never crashes, never
// allocates by an unchecked count, and never throws anything but DataLoadFailure.
//
// To regenerate the seed corpus: QUORVANE_WRITE_SEEDS=fuzz/corpus/fuzz_state_file_load ./fuzz_state_file_load
#include "store/Data.h"
#include "store/DataSaver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

QString g_folder;
QString g_path;
QString g_copyPath;
DataSaver* gp_saver = nullptr;

void DeclareTypes()
{
    Type* lp_key = d.NewType("global", 0, false, true);
    Type* lp_value = d.NewType("global_value", 2, false, true);
    lp_key->RelateToType(lp_value, 1, 0, false);
    Type* lp_user = d.NewType("user", 0, false, true);
    Type* lp_note = d.NewType("user_note", 1, false, true);
    lp_user->RelateToType(lp_note, 1, 0, false);
    Type* lp_flag = d.NewType("is_online", 2, true, false);
    lp_user->RelateToType(lp_flag, 1, 0, false);
    Type* lp_entry = d.NewType("download_entry", 0, true, false);
    lp_entry->RelateToType(lp_user, 1, 0, true);
    d.NewType("unrelated", 0, false, true);

    gp_saver = new DataSaver;
    gp_saver->AddSavedType("global");
    gp_saver->AddSavedByConnectionType("global_value", "global");
    gp_saver->AddSavedByConnectionType("user", "user_note");
    gp_saver->AddSavedType("user_note");
    gp_saver->AddSavedType("is_online");
    gp_saver->AddSavedType("download_entry");
    gp_saver->AddSavedType("unrelated");
}

void WriteSeeds(const QString& i_folder)
{
    QDir().mkpath(i_folder);
    gp_saver->Save(i_folder + QStringLiteral("/empty"));

    d.GetType("global")->GetItem(Value("username")) += d.GetType("global_value")->GetItem(Value("someone"));
    d.GetType("global")->GetItem(Value("use_upnp")) += d.GetType("global_value")->GetItem(Value("yes"));
    d.GetType("global")->GetItem(Value("minimize_to_tray")) +=
        d.GetType("global_value")->GetItem(Value("yes"));
    d.GetType("global")->GetItem(Value("never_written"));
    gp_saver->Save(i_folder + QStringLiteral("/settings"));

    ItemPtr l_user = d.GetType("user")->GetItem(Value("friend"));
    l_user += d.GetType("user_note")->GetItem(Value(std::string("a note\0with a NUL", 17)));
    l_user.NewItem("is_online");
    ItemPtr l_entry = d.GetType("download_entry")->NewItem();
    l_entry += l_user;
    d.GetType("unrelated")->GetItem(Value("\xff\xfe binary"));
    gp_saver->Save(i_folder + QStringLiteral("/connections"));
    d.RemoveAllItems();
}

void RemoveFiles()
{
    QFile::remove(g_path);
    QFile::remove(g_copyPath);
    for (int l_number = 0; l_number < 3; ++l_number)
        QFile::remove(DataSaver::DamagedFileName(g_path, l_number));
}

// The disk's durability is not what is fuzzed, and a sync per input would make the run crawl.
int NoSync(int)
{
    return 0;
}

void RemoveFolder()
{
    QDir(g_folder).removeRecursively();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DeclareTypes();
    DataSaver::SetFileSync(&NoSync);
    const QByteArray l_seeds = qgetenv("QUORVANE_WRITE_SEEDS");
    if (!l_seeds.isEmpty())
    {
        WriteSeeds(QString::fromLocal8Bit(l_seeds));
        std::exit(0);
    }
    char l_template[] = "/tmp/quorvane-fuzz-state-XXXXXX";
    if (!::mkdtemp(l_template))
        std::abort();
    g_folder = QString::fromLocal8Bit(l_template);
    g_path = g_folder + QStringLiteral("/.Quorvane");
    g_copyPath = g_folder + QStringLiteral("/copy");
    // libFuzzer ends a time-bounded run through exit().
    std::atexit(&RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ip_data, std::size_t i_size)
{
    {
        QFile l_file(g_path);
        if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        l_file.write(reinterpret_cast<const char*>(ip_data), qint64(i_size));
    }
    bool l_loaded = true;
    try
    {
        gp_saver->Load(g_path);
    }
    catch (DataLoadFailure&)
    {
        l_loaded = false;
    }
    if (l_loaded)
    {
        // What was loaded saves and loads back without complaint.
        if (!gp_saver->Save(g_copyPath))
            std::abort();
        d.RemoveAllItems();
        try
        {
            gp_saver->Load(g_copyPath);
        }
        catch (DataLoadFailure&)
        {
            std::abort();
        }
    }
    else if (!QFile::exists(DataSaver::DamagedFileName(g_path, 0)))
    {
        std::abort(); // a damaged file must be kept aside
    }
    d.RemoveAllItems();
    RemoveFiles();
    return 0;
}
