// The share index at the sizes users reach (100,000 files commonly, 1,000,000 sometimes): a tree of album
// folders of 20 files plus one flat folder of 20,000 files, warm cache. Times the first scan (to the counts
// the server is told), the longest event-loop frame during it, the state-file save, the restart load and the
// unchanged start-up rescan, each beside its baseline from the same run (`find -printf` over the tree, a raw
// read of the state file), the store-wide collection, the window's periodic save with its longest event-loop
// frame (the collection in one go then the sliced save, and as the window takes it now, the collection in
// slices too) beside the one-go save's and beside a raw synced write of the same bytes, and the resident
// memory per shared file.
// Run by hand in a Release build: ./share_scale_bench [files] [fixture folder]
//   files defaults to 100000; a fixture folder made by an earlier run with the same count is reused.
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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const int c_albumFiles = 20;
const int c_flatFiles = 20000;

// Sparse: the sizes vary without taking space or time on disk.
bool MakeFile(const std::string& i_path, long i_size)
{
    const int l_fd = ::open(i_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (l_fd < 0)
        return false;
    const bool l_ok = ::ftruncate(l_fd, i_size) == 0;
    ::close(l_fd);
    return l_ok;
}

bool MakeFixture(const QString& i_root, int i_files)
{
    const QString l_marker = i_root + QStringLiteral("/.files");
    QFile l_markerFile(l_marker);
    if (l_markerFile.open(QIODevice::ReadOnly) && l_markerFile.readAll().toInt() == i_files)
        return true;
    l_markerFile.close();
    std::printf("writing the fixture of %d files in %s ...\n", i_files, qPrintable(i_root));
    QDir(i_root).removeRecursively();
    const int l_flat = std::min(c_flatFiles, i_files);
    const std::string l_flatFolder = (i_root + QStringLiteral("/Various/flat")).toStdString();
    if (!QDir().mkpath(QString::fromStdString(l_flatFolder)))
        return false;
    for (int l_file = 0; l_file < l_flat; ++l_file)
        if (!MakeFile(l_flatFolder + "/flat file " + std::to_string(l_file) + ".dat", l_file % 4096))
            return false;
    const int l_albums = (i_files - l_flat + c_albumFiles - 1) / c_albumFiles;
    int l_left = i_files - l_flat;
    for (int l_album = 0; l_album < l_albums; ++l_album)
    {
        const std::string l_folder =
            (i_root + QStringLiteral("/Artist %1/Album %2 (Live)").arg(l_album / 10).arg(l_album))
                .toStdString();
        if (!QDir().mkpath(QString::fromStdString(l_folder)))
            return false;
        for (int l_file = 0; l_file < c_albumFiles && l_left > 0; ++l_file, --l_left)
            if (!MakeFile(l_folder + "/" + std::to_string(l_file) + " - Track " + std::to_string(l_file) +
                              " Title_" + std::to_string(l_album * 7 + l_file) + ".mp3",
                          1000 + l_album * 31 + l_file))
                return false;
    }
    l_markerFile.setFileName(l_marker);
    return l_markerFile.open(QIODevice::WriteOnly) && l_markerFile.write(QByteArray::number(i_files)) > 0;
}

void Print(const char* ip_what, double i_value, const char* ip_baseline, double i_baseline, double i_goal)
{
    std::printf("%-30s %9.3f s   %-20s %9.3f s   ratio %7.2f", ip_what, i_value, ip_baseline, i_baseline,
                i_baseline > 0 ? i_value / i_baseline : 0.0);
    if (i_goal > 0)
        std::printf("   (goal <= %.0f)", i_goal);
    std::printf("\n");
}

// Starts the work from the event loop and turns the loop until it is done, while a zero timer measures the
// gaps between its turns: the longest gap is the longest time the window would not have answered input.
double LongestFrame(const std::function<void()>& i_start, const std::function<bool()>& i_done,
                    double& o_seconds)
{
    QElapsedTimer l_clock;
    qint64 l_last = 0;
    qint64 l_longest = 0;
    bool l_done = false;
    QTimer l_tick;
    l_tick.setInterval(0);
    QObject::connect(&l_tick, &QTimer::timeout,
                     [&]
                     {
                         const qint64 l_now = l_clock.nsecsElapsed();
                         l_longest = std::max(l_longest, l_now - l_last);
                         l_last = l_now;
                     });
    QElapsedTimer l_timer;
    bool l_started = false;
    QTimer::singleShot(0,
                       [&]
                       {
                           l_timer.start();
                           i_start();
                           l_started = true;
                       });
    l_clock.start();
    l_tick.start();
    while (!l_done)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (l_started && i_done())
        {
            o_seconds = Seconds(l_timer);
            l_done = true;
        }
    }
    // The frame that ends the work counts too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    l_longest = std::max(l_longest, l_clock.nsecsElapsed() - l_last);
    return double(l_longest) / 1e6;
}

// Writes the bytes of the file to a new file beside it and syncs it, as the saver's worker does.
double RawWrite(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray l_bytes = l_file.readAll();
    const QByteArray l_copy = QFile::encodeName(i_path + QStringLiteral(".raw"));
    QElapsedTimer l_timer;
    l_timer.start();
    const int l_fd = ::open(l_copy.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (l_fd < 0)
        return 0;
    const bool l_written = ::write(l_fd, l_bytes.constData(), size_t(l_bytes.size())) == l_bytes.size();
    ::fsync(l_fd);
    ::close(l_fd);
    const double l_seconds = Seconds(l_timer);
    ::unlink(l_copy.constData());
    return l_written ? l_seconds : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    QCoreApplication l_application(argc, argv);
    // An empty first argument keeps the default count, so that a folder can be named alone.
    const int l_files =
        argc > 1 && argv[1][0] ? std::max(c_albumFiles, std::atoi(argv[1])) : QuickOr(1000, 100000);
    QTemporaryDir l_temporary(QDir::tempPath() + QStringLiteral("/share-scale-XXXXXX"));
    const QString l_base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : l_temporary.path();
    const QString l_root = l_base + QStringLiteral("/share");
    if (!MakeFixture(l_root, l_files))
    {
        std::fprintf(stderr, "could not write the fixture\n");
        return 1;
    }

    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager l_manager;
    const ItemPtr l_folder = d.GetType("shared_folder")->GetItem(Value(l_root));
    l_folder += d.GetType("shared_public")->GetGlobalNullItem();

    FindSeconds(l_root);
    const double l_find = FindSeconds(l_root);

    // The first scan, as start-up runs it for a folder shared before, to the counts of the login.
    const long l_rssBefore = ResidentKiB();
    size_t l_counts[2] = {0, 0};
    double l_firstScan = 0;
    const double l_firstFrame = LongestFrame([&] { l_manager.StartRescan(); },
                                             [&]
                                             {
                                                 if (l_manager.IsScanning())
                                                     return false;
                                                 l_counts[0] = d.GetType("shared_file_folder")->ItemCount();
                                                 l_counts[1] = d.GetType("shared_file")->ItemCount();
                                                 return true;
                                             },
                                             l_firstScan);
    const long l_rssAfter = ResidentKiB();

    std::printf("\n%zu files in %zu folders, %zu search words\n", l_counts[1], l_counts[0],
                d.GetType("search_token")->ItemCount());
    Print("first scan", l_firstScan, "find -printf", l_find, 10);
    std::printf("%-30s %9.1f ms  (goal <= 100)\n", "  longest event-loop frame", l_firstFrame);
    std::printf("%-30s %9.0f B   (goal <= 500; VmRSS %ld -> %ld KiB)\n", "resident per shared file",
                double(l_rssAfter - l_rssBefore) * 1024.0 / double(std::max<size_t>(1, l_counts[1])),
                l_rssBefore, l_rssAfter);

    const QString l_stateFile = l_base + QStringLiteral("/state");
    QElapsedTimer l_timer;
    l_timer.start();
    dataSaver->Save(l_stateFile);
    const double l_save = Seconds(l_timer);
    RawRead(l_stateFile);
    const double l_raw = RawRead(l_stateFile);
    Print("save", l_save, "raw read of the file", l_raw, 0);
    // The window's five-minute step is this collection and the save above, each in one go.
    l_timer.restart();
    d.RemoveDisconnectedItems();
    Print("store-wide collection", Seconds(l_timer), "raw read of the file", l_raw, 0);

    // The five-minute step as the window takes it: one go, then with the disk's part on the saver's worker.
    double l_oneGo = 0;
    const double l_oneGoFrame = LongestFrame(
        [&]
        {
            d.RemoveDisconnectedItems();
            dataSaver->Save(l_stateFile);
        },
        [] { return true; }, l_oneGo);
    double l_periodic = 0;
    const double l_periodicFrame = LongestFrame(
        [&]
        {
            d.RemoveDisconnectedItems();
            dataSaver->SaveInBackground(l_stateFile);
        },
        [] { return !dataSaver->IsSaving(); }, l_periodic);
    dataSaver->WaitForSave();
    // As the window takes it now: the collection too in slices, before the sliced save.
    double l_sliced = 0;
    const double l_slicedFrame = LongestFrame([&] { dataSaver->CollectAndSaveInBackground(l_stateFile); },
                                              [] { return !dataSaver->IsSaving(); }, l_sliced);
    dataSaver->WaitForSave();
    RawWrite(l_stateFile);
    const double l_rawWrite = RawWrite(l_stateFile);
    Print("periodic save, one go", l_oneGo, "raw synced write", l_rawWrite, 0);
    std::printf("%-30s %9.1f ms  (goal <= 250)\n", "  longest event-loop frame", l_oneGoFrame);
    Print("periodic save, worker", l_periodic, "raw synced write", l_rawWrite, 0);
    std::printf("%-30s %9.1f ms  (goal <= 250)\n", "  longest event-loop frame", l_periodicFrame);
    Print("periodic, sliced collection", l_sliced, "raw synced write", l_rawWrite, 0);
    std::printf("%-30s %9.1f ms  (goal <= 250)\n", "  longest event-loop frame", l_slicedFrame);

    d.RemoveAllItems();
    l_timer.restart();
    dataSaver->Load(l_stateFile);
    const double l_load = Seconds(l_timer);
    Print("restart load", l_load, "raw read of the file", l_raw, 0);
    std::printf("state file %lld bytes, %zu files back\n", QFileInfo(l_stateFile).size(),
                d.GetType("shared_file")->ItemCount());
    BenchRequire(d.GetType("shared_file")->ItemCount() == size_t(l_files), "the load gave back every file");

    double l_rescan = 0;
    const double l_rescanFrame =
        LongestFrame([&] { l_manager.StartRescan(); }, [&] { return !l_manager.IsScanning(); }, l_rescan);
    const double l_findLast = FindSeconds(l_root);
    Print("unchanged start-up rescan", l_rescan, "find -printf", l_findLast, 5);
    std::printf("%-30s %9.1f ms  (goal <= 100); rescan +%d -%d\n", "  longest event-loop frame",
                l_rescanFrame, l_manager.FilesAdded(), l_manager.FilesRemoved());
    Print("load + unchanged rescan", l_load + l_rescan, "find -printf", l_findLast, 5);

    // A second unchanged rescan: the search words are linked already, as for a rescan the user asks for.
    double l_again = 0;
    const double l_againFrame =
        LongestFrame([&] { l_manager.StartRescan(); }, [&] { return !l_manager.IsScanning(); }, l_again);
    Print("rescan asked by the user", l_again, "find -printf", l_findLast, 5);
    std::printf("%-30s %9.1f ms  (goal <= 100)\n", "  longest event-loop frame", l_againFrame);
    std::printf("%-30s %9.0f B   (VmRSS %ld KiB)\n", "resident per shared file at end",
                double(ResidentKiB()) * 1024.0 / double(std::max<size_t>(1, l_counts[1])), ResidentKiB());
    return 0;
}
