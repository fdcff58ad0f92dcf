// Times the share index against `find` over the same generated tree (100,000 files in 5,000 folders plus a
// flat folder of 20,000 files, warm cache): the first scan, an unchanged rescan, the growth with a flat
// folder's size, memory per indexed file, the state file with the index in it; then the MP3 analysis of a
// 100 MB constant-bitrate file against `cat file > /dev/null`.
// Run by hand in a Release build: ./share_scan_bench [folder]   (default: a temporary folder in /tmp)
#include "BenchFiles.h"
#include "BenchMemory.h"
#include "BenchPlatform.h"

#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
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

} // namespace

int main(int argc, char* argv[])
{
    UseOffscreenUnlessDisplayAsked();
    QCoreApplication l_application(argc, argv);
    QTemporaryDir l_temporary(QDir::tempPath() + QStringLiteral("/share-bench-XXXXXX"));
    const QString l_base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : l_temporary.path();
    const QString l_tree = l_base + QStringLiteral("/tree");
    const QString l_flat5k = l_base + QStringLiteral("/flat5k");
    const QString l_flat20k = l_tree + QStringLiteral("/flat");
    std::printf("generating the tree in %s ...\n", qPrintable(l_base));
    if (!MakeTree(l_tree, 5000, 20) || !MakeFlat(l_flat20k, 20000) || !MakeFlat(l_flat5k, 5000))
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
        while (l_file.size() < 100 * 1000 * 1000)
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
    return 0;
}
