// Filter matching benchmark: 100,000 file names with bitrate, mode and size items in the store, matched
// against a handful of typical filter expressions, plainly and through a folder remainder. Prints
// nanoseconds per match; run by hand on a Release build.
#include "BenchPlatform.h"
#include "store/Data.h"
#include "transfers/FilterParser.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
// Not a constant, because the quick run lowers it in main(). MakeFiles() and the per-match
// division both read it, so it has to be settled before either runs.
int g_files = 100000;

using Clock = std::chrono::steady_clock;

struct File
{
    QString folder;
    QString name;
    QString path; // folder and name, as a tree without folders shows it
    ItemPtr item;
};

std::vector<File> MakeFiles()
{
    Type* lp_file = d.NewType("bench_file", 0, true, true);
    // These names must be the same as those passed to GetType() when the items are attached
    // further down.
    for (const char* l_name : {"bitrate_mode", "bitrate", "file_size"})
        lp_file->RelateToType(d.NewType(l_name, 2, false, true), 1, 0, false);

    const QStringList l_artists = {"Ocean Drive", "The Rockets",  "Blue Sky Orchestra", "Live Wire",
                                   "Jazz Cats",   "Best Of Both", "Morning Dew",        "Night Shift"};
    const QStringList l_words = {"Intro", "Waves",  "Rock",  "Live",  "Remix", "Best",
                                 "Dream", "Sunset", "Party", "Outro", "Storm", "Echo"};
    const int l_bitrates[] = {96, 128, 160, 192, 256, 320};
    std::vector<File> l_files;
    l_files.reserve(g_files);
    // The fixed seed gives the same files on every run, so figures from different builds can be
    // compared.
    unsigned l_seed = 12345;
    // Steps the seed, relying on unsigned wrap-around, and returns bits 16 to 30, a number from 0
    // to 32767. The first call returns 21468. Adding, removing or reordering calls changes all the
    // data drawn after them.
    auto l_next = [&l_seed]() { return l_seed = l_seed * 1103515245u + 12345u, (l_seed >> 16) & 0x7fff; };
    for (int l_index = 0; l_index < g_files; ++l_index)
    {
        File l_file;
        // The text ends in a backslash, so folder and name can be joined without a separator.
        l_file.folder = QStringLiteral("@@music\\%1\\Album %2\\")
                            .arg(l_artists[l_next() % l_artists.size()])
                            .arg(l_next() % 40);
        // Track numbers run from 01 to 20 and start again: index 19 gives "20" and index 20 gives
        // "01".
        l_file.name = QStringLiteral("%1 - %2 %3.mp3")
                          .arg(l_index % 20 + 1, 2, 10, QLatin1Char('0'))
                          .arg(l_words[l_next() % l_words.size()])
                          .arg(l_words[l_next() % l_words.size()]);
        l_file.path = l_file.folder + l_file.name;
        l_file.item = lp_file->NewItem();
        // Two of the three remainders are non-zero, so about two thirds of the files are "cbr".
        l_file.item += d.GetType("bitrate_mode")->GetItem(l_next() % 3 ? "cbr" : "vbr");
        l_file.item += d.GetType("bitrate")->GetItem(Value(l_bitrates[l_next() % 6]));
        // Sizes go from 0 to 32767 * 700 = 22,936,900 in steps of 700.
        l_file.item += d.GetType("file_size")->GetItem(Value(static_cast<long long>(l_next()) * 700));
        l_files.push_back(l_file);
    }
    return l_files;
}
} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        g_files = 2000;
    }
    QCoreApplication l_app(argc, argv);
    const std::vector<File> l_files = MakeFiles();
    const char* const l_expressions[] = {"",
                                         "rock",
                                         "rock -live",
                                         "ocean waves -remix",
                                         "isvbr mbr:192",
                                         "rock best iscbr minbitrate:320 minfilesize:10 minfilesinfolder:8"};

    std::printf("%d files; nanoseconds per match (file name and attribute items)\n", g_files);
    std::printf("%-66s %10s %12s %8s\n", "expression", "plain", "remainder", "shown");
    for (const char* l_expression : l_expressions)
    {
        FilterParser l_filter;
        // Parsed once, before either clock starts, so parsing is in neither figure.
        l_filter.Parse(QString::fromLatin1(l_expression));
        const int l_rounds = 5;

        // Counts results of 0 over all rounds; the division by the rounds when printing turns it
        // back into files per pass.
        int l_shown = 0;
        const Clock::time_point l_plainStart = Clock::now();
        for (int l_round = 0; l_round < l_rounds; ++l_round)
            for (const File& l_file : l_files)
                l_shown += l_filter.IsMatching(l_file.path, nullptr, l_file.item) == 0;
        const double l_plain = std::chrono::duration<double, std::nano>(Clock::now() - l_plainStart).count();

        // The tree's way: the folder's text first, the file against what the folder left open.
        const Clock::time_point l_remainderStart = Clock::now();
        // The folder is matched again for every file and a new remainder parser is built each
        // time, so both costs are in this figure. A folder result of 2 skips the name match.
        for (int l_round = 0; l_round < l_rounds; ++l_round)
            for (const File& l_file : l_files)
            {
                FilterParser l_remainder;
                if (l_filter.IsMatching(l_file.folder, &l_remainder) != 2)
                    l_remainder.IsMatching(l_file.name, nullptr, l_file.item);
            }
        const double l_remainder =
            std::chrono::duration<double, std::nano>(Clock::now() - l_remainderStart).count();

        // With 100,000 files and 5 rounds this is 500,000, so 50 ms in total prints as 100.0 ns.
        const double l_matches = double(l_rounds) * g_files;
        std::printf("%-66s %10.1f %12.1f %8d\n", l_expression[0] ? l_expression : "(empty)",
                    l_plain / l_matches, l_remainder / l_matches, l_shown / l_rounds);
    }
    return 0;
}
