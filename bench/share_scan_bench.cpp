// Times the share index against `find` over the same generated tree (100,000 files in 5,000 folders plus a
// flat folder of 20,000 files, warm cache): the first scan, an unchanged rescan, the growth with a flat
// folder's size, memory per indexed file, the state file with the index in it; then the MP3 analysis of a
// 100 MB constant-bitrate file against `cat file > /dev/null`.
// Run by hand in a Release build: ./share_scan_bench [folder]   (default: a temporary folder in /tmp)
// ./share_scan_bench --growth [folder]: the sliced scan and the share list per shared file, and the askers
// waiting for one share list per asker, each at N and 10N in one run, beside baselines of the same run.
// ./share_scan_bench --turns [N]: the longest turn of the sliced first scan of one flat folder of N and of 10N
// files (default 20,000), of its unchanged rescan and of the rescan after all its files were deleted, beside
// `find` over the same folder.
#include "BenchGrowth.h"
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "BenchSteps.h"

#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFileMessages.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

long PeakKiB()
{
    FILE* lp_status = std::fopen("/proc/self/status", "r");
    long l_value = -1;
    char l_line[256];
    while (lp_status && std::fgets(l_line, sizeof l_line, lp_status))
        if (std::strncmp(l_line, "VmHWM:", 6) == 0)
            l_value = std::atol(l_line + 6);
    if (lp_status)
        std::fclose(lp_status);
    return l_value;
}

void ResetPeak()
{
    FILE* lp_clear = std::fopen("/proc/self/clear_refs", "w");
    if (lp_clear)
    {
        std::fputs("5", lp_clear);
        std::fclose(lp_clear);
    }
}

bool Touch(const QString& i_path, int i_size)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly))
        return false;
    return l_file.write(QByteArray(i_size, 'x')) == i_size;
}

// Folders of varied names, each holding files of varied names and small sizes.
bool MakeTree(const QString& i_root, int i_folders, int i_filesPerFolder)
{
    for (int l_folder = 0; l_folder < i_folders; ++l_folder)
    {
        const QString l_path =
            QStringLiteral("%1/Artist %2/Album %3 (Live)").arg(i_root).arg(l_folder / 50).arg(l_folder);
        if (!QDir().mkpath(l_path))
            return false;
        for (int l_file = 0; l_file < i_filesPerFolder; ++l_file)
            if (!Touch(QStringLiteral("%1/%2 - Track %3 Title_%4.ogg")
                           .arg(l_path)
                           .arg(l_file)
                           .arg(l_folder)
                           .arg(l_file * 7),
                       l_file % 50))
                return false;
    }
    return true;
}

bool MakeFlat(const QString& i_folder, int i_files)
{
    if (!QDir().mkpath(i_folder))
        return false;
    for (int l_file = 0; l_file < i_files; ++l_file)
        if (!Touch(QStringLiteral("%1/flat file %2.dat").arg(i_folder).arg(l_file), 10))
            return false;
    return true;
}

double ScanFolder(SharedFoldersManager& i_manager, const QString& i_folder)
{
    d.RemoveAllItems();
    QElapsedTimer l_timer;
    l_timer.start();
    i_manager.AddSharedFolder(i_folder);
    return Seconds(l_timer);
}

void Print(const char* ip_what, double i_value, const char* ip_baseline, double i_baseline, double i_goal)
{
    std::printf("%-34s %9.3f s   %-22s %9.3f s   ratio %6.2f   (goal <= %.1f)\n", ip_what, i_value,
                ip_baseline, i_baseline, i_value / i_baseline, i_goal);
}

// A shared folder of `i_folders` folders scanned in slices by the turn scheduler, then seen by everyone.
double SlicedScanSeconds(SharedFoldersManager& io_manager, const QString& i_root)
{
    d.RemoveAllItems();
    QElapsedTimer l_timer;
    l_timer.start();
    const ItemPtr l_folder = io_manager.StartAddSharedFolder(i_root);
    BenchRequire(RunTurnsUntilIdle(), "the scheduler ran out of work within two minutes");
    const double l_seconds = Seconds(l_timer);
    l_folder += d.GetType("shared_public")->GetGlobalNullItem();
    return l_seconds;
}

// Every asker's request for the one list, gathered in turns and packed; each asker is answered once.
double AskersSeconds(SharedFoldersManager& io_manager, int i_askers, size_t& o_answers)
{
    o_answers = 0;
    SharingHooks l_hooks;
    l_hooks.sendMessage = [&o_answers](const QString&, MemStream&) { ++o_answers; };
    io_manager.SetHooks(l_hooks);
    // An index change: the kept list goes, so every asker waits for the list to be made again.
    ItemPtr l_changed = *d.GetType("shared_file")->GetItems().begin();
    l_changed.Remove();
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_asker = 0; l_asker < i_askers; ++l_asker)
        io_manager.AnswerSharedFilesRequest(QStringLiteral("asker %1").arg(l_asker));
    BenchRequire(RunTurnsUntilIdle(), "the scheduler ran out of work within two minutes");
    io_manager.WaitForPackings();
    return Seconds(l_timer);
}

int Growth(const QString& i_base)
{
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    constexpr int c_folders = 100;
    constexpr int c_perFolder = 20;
    const QString l_small = i_base + QStringLiteral("/small");
    const QString l_large = i_base + QStringLiteral("/large");
    if (!MakeTree(l_small, c_folders, c_perFolder) || !MakeTree(l_large, c_folders * 10, c_perFolder))
    {
        std::fprintf(stderr, "could not write the tree\n");
        return 1;
    }
    const int l_n = c_folders * c_perFolder;
    SharedFoldersManager l_manager;
    FindSeconds(i_base);
    const double l_findSmall = FindSeconds(l_small) / l_n * 1e6;
    const double l_findLarge = FindSeconds(l_large) / (10 * l_n) * 1e6;
    GrowthLine("baseline find", l_n, l_findSmall, l_findLarge, "us/file");

    double l_scan[2] = {0, 0};
    double l_list[2] = {0, 0};
    double l_compress[2] = {0, 0};
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_files = l_size == 0 ? l_n : 10 * l_n;
        l_scan[l_size] = SlicedScanSeconds(l_manager, l_size == 0 ? l_small : l_large) / l_files * 1e6;
        size_t l_answers = 0;
        SharingHooks l_hooks;
        l_hooks.sendMessage = [&l_answers](const QString&, MemStream&) { ++l_answers; };
        l_manager.SetHooks(l_hooks);
        QElapsedTimer l_timer;
        l_timer.start();
        l_manager.AnswerSharedFilesRequest(QStringLiteral("x"));
        BenchRequire(RunTurnsUntilIdle(), "the scheduler ran out of work within two minutes");
        l_manager.WaitForPackings();
        l_list[l_size] = Seconds(l_timer) / l_files * 1e6;
        // The baseline: the same list built and packed in one go.
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        l_timer.restart();
        l_manager.GetSharedFilesAsUserShare(QStringLiteral("x"), l_share, l_table);
        MemStream l_message;
        BuildShareListMessage(l_share, l_table, l_message);
        l_compress[l_size] = Seconds(l_timer) / l_files * 1e6;
        if (l_answers != 1)
            std::printf("share list answered %zu times, not once\n", l_answers);
    }
    GrowthLine("growth shared files (sliced scan)", l_n, l_scan[0], l_scan[1], "us/file");
    GrowthLine("growth shared files (share list)", l_n, l_list[0], l_list[1], "us/file");
    GrowthLine("baseline share list built and packed in one go", l_n, l_compress[0], l_compress[1], "us/file");

    // Askers of one list, on the N share.
    SlicedScanSeconds(l_manager, l_small);
    constexpr int c_askers = 1000;
    double l_askers[2] = {0, 0};
    double l_visibility[2] = {0, 0};
    for (int l_size = 0; l_size < 2; ++l_size)
    {
        const int l_count = l_size == 0 ? c_askers : 10 * c_askers;
        size_t l_answers = 0;
        l_askers[l_size] = AskersSeconds(l_manager, l_count, l_answers) / l_count * 1e6;
        if (l_answers != size_t(l_count))
            std::printf("%zu answers for %d askers\n", l_answers, l_count);
        // The baseline: what telling one asker's share costs (its visible folders), as often.
        QElapsedTimer l_timer;
        l_timer.start();
        size_t l_seen = 0;
        for (int l_asker = 0; l_asker < l_count; ++l_asker)
            l_seen += l_manager.GetUserSharedFolders(QStringLiteral("asker %1").arg(l_asker)).size();
        l_visibility[l_size] = Seconds(l_timer) / l_count * 1e6;
        if (l_seen != size_t(l_count))
            std::printf("%zu folders seen by %d askers\n", l_seen, l_count);
    }
    GrowthLine("growth askers waiting for a share list", c_askers, l_askers[0], l_askers[1], "us/asker");
    GrowthLine("baseline visible folders of an asker", c_askers, l_visibility[0], l_visibility[1], "us/asker");
    return 0;
}

} // namespace

// The longest turn of the scheduler until the scan has ended, in milliseconds.
double LongestScanTurnMs(SharedFoldersManager& io_manager)
{
    double l_longest = 0;
    while (io_manager.IsScanning())
    {
        QElapsedTimer l_turn;
        l_turn.start();
        TurnScheduler::Instance().RunOneTurn();
        l_longest = std::max(l_longest, double(l_turn.nsecsElapsed()) / 1e6);
    }
    return l_longest;
}

int Turns(const QString& i_base, int i_files)
{
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    std::printf("longest turn of the sliced scan of one flat folder (turn budget %d ms)\n",
                TurnScheduler::TurnBudgetMs);
    for (const int l_files : {i_files, 10 * i_files})
    {
        const QString l_folder = i_base + QStringLiteral("/flat%1").arg(l_files);
        if (!MakeFlat(l_folder, l_files))
        {
            std::fprintf(stderr, "could not write the tree\n");
            return 1;
        }
        FindSeconds(l_folder);
        const double l_findMs = FindSeconds(l_folder) * 1000;
        d.RemoveAllItems();
        SharedFoldersManager l_manager;
        l_manager.StartAddSharedFolder(l_folder);
        const double l_first = LongestScanTurnMs(l_manager);
        l_manager.StartRescan();
        const double l_unchanged = LongestScanTurnMs(l_manager);
        for (const QFileInfo& l_file : QDir(l_folder).entryInfoList(QDir::Files))
            QFile::remove(l_file.filePath());
        l_manager.StartRescan();
        const double l_emptied = LongestScanTurnMs(l_manager);
        std::printf("%8d files: first scan %7.1f ms, unchanged rescan %7.1f ms, emptied rescan %7.1f ms   "
                    "(find of the folder %7.1f ms)\n",
                    l_files, l_first, l_unchanged, l_emptied, l_findMs);
        QDir(l_folder).removeRecursively();
    }
    return 0;
}

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    QTemporaryDir l_temporary(QDir::tempPath() + QStringLiteral("/share-bench-XXXXXX"));
    if (argc > 1 && std::strcmp(argv[1], "--growth") == 0)
        return Growth(argc > 2 ? QString::fromLocal8Bit(argv[2]) : l_temporary.path());
    if (argc > 1 && std::strcmp(argv[1], "--turns") == 0)
        return Turns(l_temporary.path(), argc > 2 ? std::atoi(argv[2]) : 20000);
    const QString l_base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : l_temporary.path();
    const QString l_tree = l_base + QStringLiteral("/tree");
    const QString l_flat5k = l_base + QStringLiteral("/flat5k");
    const QString l_flat20k = l_tree + QStringLiteral("/flat");
    // The quick run: a tenth of the tree and of the flat folders, a hundredth of the MP3 file.
    const int l_tenth = QuickOr(10, 1);
    std::printf("generating the tree in %s ...\n", qPrintable(l_base));
    if (!MakeTree(l_tree, 5000 / l_tenth, 20) || !MakeFlat(l_flat20k, 20000 / l_tenth) ||
        !MakeFlat(l_flat5k, 5000 / l_tenth))
    {
        std::fprintf(stderr, "could not write the tree\n");
        return 1;
    }

    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager l_manager;

    // Warm the cache for both sides.
    FindSeconds(l_base);
    FindSeconds(l_base);
    const double l_find = FindSeconds(l_tree);

    ResetPeak();
    const long l_peakBefore = PeakKiB();
    const long l_heapBefore = HeapKiB();
    d.RemoveAllItems();
    const long l_heapEmpty = HeapKiB();
    QElapsedTimer l_timer;
    l_timer.start();
    l_manager.AddSharedFolder(l_tree);
    const double l_firstScan = Seconds(l_timer);
    const size_t l_files = d.GetType("shared_file")->ItemCount();
    const long l_heapIndexed = HeapKiB();
    const long l_peakAfter = PeakKiB();

    l_timer.restart();
    l_manager.RescanShares();
    const double l_rescan = Seconds(l_timer);
    const double l_findAgain = FindSeconds(l_tree);
    const int l_added = l_manager.FilesAdded();
    const int l_removed = l_manager.FilesRemoved();

    std::printf("\nindexed %zu files in %zu folders (%zu search words); unchanged rescan: +%d -%d\n", l_files,
                d.GetType("shared_file_folder")->ItemCount(), d.GetType("search_token")->ItemCount(), l_added,
                l_removed);
    Print("first scan", l_firstScan, "find", l_find, 10);
    Print("unchanged rescan", l_rescan, "find", l_findAgain, 5);
    std::printf("heap before %ld KiB, empty store %ld KiB, indexed %ld KiB: %.0f bytes per indexed file\n",
                l_heapBefore, l_heapEmpty, l_heapIndexed,
                double(l_heapIndexed - l_heapEmpty) * 1024.0 / double(l_files));
    std::printf("peak resident %ld KiB before the scan, %ld KiB after\n", l_peakBefore, l_peakAfter);

    // The state file with the index in it.
    const QString l_stateFile = l_base + QStringLiteral("/state");
    l_timer.restart();
    dataSaver->Save(l_stateFile);
    const double l_save = Seconds(l_timer);
    d.RemoveAllItems();
    l_timer.restart();
    dataSaver->Load(l_stateFile);
    const double l_load = Seconds(l_timer);
    std::printf("state file %lld bytes (%.0f per file): save %.3f s, load %.3f s, %zu files back\n",
                QFileInfo(l_stateFile).size(), double(QFileInfo(l_stateFile).size()) / double(l_files),
                l_save, l_load, d.GetType("shared_file")->ItemCount());
    BenchRequire(l_files > 0 && d.GetType("shared_file")->ItemCount() == l_files,
                 "the load gave back every indexed file");
    const double l_copy = TimeProcess(QStringLiteral("cat '%1' > /dev/null").arg(l_stateFile));
    std::printf("(cat of the state file: %.3f s)\n", l_copy);

    // Growth with a flat folder's size: the first scan of a folder must not look at every file of the
    // folder for each new one.
    ScanFolder(l_manager, l_flat5k);
    const double l_small = ScanFolder(l_manager, l_flat5k);
    const double l_large = ScanFolder(l_manager, l_flat20k);
    std::printf("%-34s %9.3f s   %-22s %9.3f s   ratio %6.2f   (goal <= 4.5)\n",
                "first scan, flat 20,000 files", l_large, "flat 5,000 files", l_small, l_large / l_small);

    // MP3 analysis of a 100 MB constant-bitrate file.
    const QString l_mp3 = l_base + QStringLiteral("/cbr.mp3");
    {
        QFile l_file(l_mp3);
        if (!l_file.open(QIODevice::WriteOnly))
            return 1;
        // 128 kbit/s at 44.1 kHz: 417 bytes per frame.
        QByteArray l_frame(417, '\0');
        quint32 l_seed = 1;
        for (char& l_byte : l_frame)
        {
            l_seed = l_seed * 1664525u + 1013904223u;
            l_byte = char(l_seed >> 24);
        }
        l_frame[0] = char(0xFF);
        l_frame[1] = char(0xFB);
        l_frame[2] = char(0x90);
        l_frame[3] = char(0x44);
        QByteArray l_chunk;
        for (int l_i = 0; l_i < 2500; ++l_i)
            l_chunk += l_frame;
        while (l_file.size() < QuickOr(1, 100) * 1000 * 1000)
            l_file.write(l_chunk);
    }
    TimeProcess(QStringLiteral("cat '%1' > /dev/null").arg(l_mp3));
    const double l_cat = TimeProcess(QStringLiteral("cat '%1' > /dev/null").arg(l_mp3));
    MP3Scanner l_scanner;
    int l_version = 0, l_frequency = 0, l_bitrate = 0;
    bool l_vbr = false;
    QString l_mode;
    l_timer.restart();
    const bool l_ok = l_scanner.ScanMP3(l_mp3, l_version, l_mode, l_frequency, l_vbr, l_bitrate);
    const double l_analysis = Seconds(l_timer);
    std::printf("analysis: %s, MPEG-%d %s, index %d, %s %d kbit/s\n", l_ok ? "ok" : "FAILED", l_version,
                qPrintable(l_mode), l_frequency, l_vbr ? "vbr" : "cbr", l_bitrate);
    Print("MP3 analysis of 100 MB", l_analysis, "cat > /dev/null", l_cat, 3);
    BenchRequire(l_ok && l_bitrate == 128, "the MP3 analysis read the file's bitrate");
    return 0;
}
