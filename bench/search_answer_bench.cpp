// Times the answers other users get from an index of 100,000 shared files: one search answer per query
// shape (a rare word, two rare words, a common word with more than 200 hits, a common word thinned by an
// excluded word, a part word, a phrase) against a naive scan that lower-cases every full path and applies
// the same rules, with the result sets checked equal; then the share-list message, built cold and kept,
// against compress2 of the same body. Run by hand in a Release build: ./search_answer_bench
// With --growth: one incoming search against 10,000 and then 100,000 shared files, per search, beside the
// naive scan at both sizes.
#include "BenchGrowth.h"
#include "BenchPlatform.h"
#include "ShareListAnswer.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SearchParser.h"
#include "sharing/SharedFileMessages.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <zlib.h>

namespace
{

int c_folders = 2000;
constexpr int c_filesPerFolder = 50;

// Per folder and file: a unique word (zqN), a word shared by 20 files (ykN), "night" in every 300th file
// and "remix" in half of those, the folder words "artist", "album" and "live".
void BuildIndex(SharedFoldersManager& io_manager, int i_firstFolder = 0, int i_endFolder = c_folders)
{
    Type* lp_directory = d.GetType("shared_file_folder");
    Type* lp_name = d.GetType("shared_file_name");
    Type* lp_size = d.GetType("shared_file_size");
    const ItemPtr l_root = d.GetType("shared_folder")->GetItem(Value("/bench"));
    l_root += d.GetType("shared_public")->GetGlobalNullItem();
    int l_number = i_firstFolder * c_filesPerFolder;
    for (int l_folder = i_firstFolder; l_folder < i_endFolder; ++l_folder)
    {
        const ItemPtr l_directory = lp_directory->GetItem(
            Value(QStringLiteral("/bench/Artist %1/Album %2 (Live)").arg(l_folder / 50).arg(l_folder)));
        l_directory += l_root;
        for (int l_file = 0; l_file < c_filesPerFolder; ++l_file, ++l_number)
        {
            QString l_name =
                QStringLiteral("%1 - Track zq%2 yk%3").arg(l_file).arg(l_number).arg(l_number % 5000);
            if (l_number % 300 == 0)
                l_name += (l_number % 600 == 0) ? QStringLiteral(" night remix") : QStringLiteral(" night");
            l_name += QStringLiteral(".mp3");
            const ItemPtr l_item = l_directory.NewItem("shared_file");
            l_item += lp_name->GetItem(Value(l_name));
            l_item += lp_size->GetItem(Value(static_cast<long long>(1000 + l_number)));
            l_item += d.GetType("bitrate")->GetItem(Value(128 + l_number % 5 * 32));
            io_manager.TokenizeSharedFile(l_item);
        }
    }
}

// The rules spelled out over every file: included words among the words of the lower-cased full path,
// part and excluded words in the bare name; nothing when more than 200 match.
QStringList NaiveAnswer(const QString& i_search)
{
    SearchParser l_parser;
    if (!l_parser.SetSearchText(i_search) || l_parser.GetIncludedTokenSet().empty())
        return {};
    static const QRegularExpression s_nonWord(QStringLiteral("[^0-9a-z\\x{80}-\\x{ff}]+"));
    static const QRegularExpression s_separators(QStringLiteral("[ /\\\\]+"));
    QStringList l_paths;
    for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
    {
        const QString l_folder = l_file["shared_file_folder"].AsString();
        const QString l_name = l_file["shared_file_name"].AsString();
        const QString l_path = (l_folder + QLatin1Char('\\') + l_name).toLower();
        QStringList l_words = l_path.split(s_nonWord, Qt::SkipEmptyParts);
        l_words << l_path.split(s_separators, Qt::SkipEmptyParts);
        bool l_match = true;
        for (const QString& l_word : l_parser.GetIncludedTokenSet())
            l_match = l_match && l_words.contains(l_word);
        for (const QString& l_word : l_parser.GetIncludedPartTokenSet())
            l_match = l_match && l_name.toLower().contains(l_word);
        for (const QString& l_word : l_parser.GetExcludedTokenSet())
            l_match = l_match && !l_name.toLower().contains(l_word);
        if (l_match)
            l_paths
                << QString(l_folder + QLatin1Char('/') + l_name).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    if (l_paths.size() > 200)
        return {};
    std::sort(l_paths.begin(), l_paths.end(),
              [](const QString& i_a, const QString& i_b) { return i_a.toUtf8() < i_b.toUtf8(); });
    return l_paths;
}

// Seconds per run of the function, over enough runs to take about a quarter of a second.
double PerRun(const std::function<void()>& i_function)
{
    QElapsedTimer l_timer;
    l_timer.start();
    i_function();
    const qint64 l_once = std::max<qint64>(l_timer.nsecsElapsed(), 1);
    const qint64 l_runs = std::clamp<qint64>(250000000 / l_once, 1, 20000);
    l_timer.restart();
    for (qint64 l_run = 0; l_run < l_runs; ++l_run)
        i_function();
    return double(l_timer.nsecsElapsed()) / 1e9 / double(l_runs);
}

void Row(const char* ip_what, double i_value, const char* ip_baseline, double i_baseline, const char* ip_goal)
{
    std::printf("%-34s %10.6f s   %-20s %10.6f s   ratio %8.1f   %s\n", ip_what, i_value, ip_baseline,
                i_baseline, i_baseline / i_value, ip_goal);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    // The quick run: the smallest sizes.
    if (QuickRun())
    {
        c_folders = 100;
    }
    QCoreApplication l_application(argc, argv);
    DataSaver l_saver;
    dataSaver = &l_saver;
    DeclareSettingsTypes(&l_saver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager l_manager;
    SetSetting("username", Value("me"));
    size_t l_sentBytes = 0;
    SharingHooks l_hooks;
    l_hooks.sendMessage = [&](const QString&, MemStream& i_message)
    { l_sentBytes += i_message.GetWriteIndex(); };
    l_hooks.isFreeToUpload = [] { return true; };
    l_hooks.queuedUploadCount = [] { return 0; };
    l_manager.SetHooks(l_hooks);

    // The cost of one incoming search as the share grows tenfold, beside the walk over every file.
    if (QCoreApplication::arguments().contains(QStringLiteral("--growth")))
    {
        const QString l_text = QStringLiteral("zq1234 yk1234");
        double l_answer[2] = {};
        double l_scan[2] = {};
        size_t l_files[2] = {};
        for (int l_step = 0; l_step < 2; ++l_step)
        {
            BuildIndex(l_manager, l_step == 0 ? 0 : c_folders / 10, l_step == 0 ? c_folders / 10 : c_folders);
            l_files[l_step] = d.GetType("shared_file")->ItemCount();
            l_answer[l_step] = PerRun([&] { l_manager.ProcessSearch(QStringLiteral("x"), 1, l_text); });
            l_scan[l_step] = PerRun([&] { NaiveAnswer(l_text); });
        }
        GrowthLine("growth search answer", (long long)l_files[0], l_answer[0] * 1e6, l_answer[1] * 1e6, "us/search");
        GrowthLine("baseline naive scan", (long long)l_files[0], l_scan[0] * 1e6, l_scan[1] * 1e6, "us/search");
        return 0;
    }

    QElapsedTimer l_timer;
    l_timer.start();
    BuildIndex(l_manager);
    std::printf("index of %zu files in %zu folders, %zu search words, built in %.2f s\n\n",
                d.GetType("shared_file")->ItemCount(), d.GetType("shared_file_folder")->ItemCount(),
                d.GetType("search_token")->ItemCount(), double(l_timer.elapsed()) / 1000);

    struct Query
    {
        const char* mp_what;
        const char* mp_text;
        const char* mp_goal;
    };
    const Query l_queries[] = {
        {"rare word", "zq12345", "(goal: ratio >= 20)"},
        {"two rare words", "zq12345 yk2345", "(goal: ratio >= 20)"},
        {"common word, 334 hits: none", "night", "(bounded by the stop at 201)"},
        {"common word -excluded, 167 hits", "night -remix", ""},
        {"part word", "yk2345 *zq1", ""},
        {"phrase", "\"zq77\"", ""},
    };
    bool l_allEqual = true;
    for (const Query& l_query : l_queries)
    {
        const QString l_text = QString::fromUtf8(l_query.mp_text);
        std::vector<FileInfo> l_files;
        l_manager.FindSearchAnswer(QStringLiteral("x"), l_text, l_files);
        QStringList l_found;
        for (const FileInfo& l_file : l_files)
            l_found << QString::fromStdString(l_file.m_name);
        const QStringList l_naive = NaiveAnswer(l_text);
        const bool l_equal = l_found == l_naive;
        l_allEqual = l_allEqual && l_equal;
        const double l_answer = PerRun([&] { l_manager.ProcessSearch(QStringLiteral("x"), 1, l_text); });
        const double l_scan = PerRun([&] { NaiveAnswer(l_text); });
        char l_label[64];
        std::snprintf(l_label, sizeof l_label, "%s (%lld)", l_query.mp_what,
                      static_cast<long long>(l_found.size()));
        Row(l_label, l_answer, "naive scan", l_scan, l_query.mp_goal);
        if (!l_equal)
            std::printf("   RESULT SETS DIFFER: %lld against %lld\n", static_cast<long long>(l_found.size()),
                        static_cast<long long>(l_naive.size()));
    }
    std::printf("result sets identical to the naive scan: %s\n\n", l_allEqual ? "yes" : "NO");

    // The share list: cold (built and packed), kept (copied), against compress2 of the same body.
    FileInfoMap l_share;
    AttributeTranslationTable l_table;
    l_manager.GetSharedFilesAsUserShare(QStringLiteral("x"), l_share, l_table);
    MemStream l_body;
    l_body.Write(l_share);
    l_body.Write(l_table);
    const uLong l_bodySize = static_cast<uLong>(l_body.GetWriteIndex());
    std::vector<Bytef> l_packed(compressBound(l_bodySize));
    uLongf l_packedSize = 0;
    const double l_compress = PerRun(
        [&]
        {
            l_packedSize = static_cast<uLongf>(l_packed.size());
            compress2(l_packed.data(), &l_packedSize, reinterpret_cast<const Bytef*>(l_body.GetBuffer()),
                      l_bodySize, 9);
        });
    l_timer.restart();
    const QByteArray l_cold = AnsweredShareList(l_manager, QStringLiteral("x"));
    const double l_coldTime = double(l_timer.nsecsElapsed()) / 1e9;
    const double l_kept = PerRun([&] { AnsweredShareList(l_manager, QStringLiteral("y")); });
    Row("share list, cold", l_coldTime, "compress2 alone", l_compress, "");
    Row("share list, kept", l_kept, "compress2 alone", l_compress, "");
    std::printf("share list body %lu bytes, packed %lu bytes (message %zu bytes, %zu kept)\n", l_bodySize,
                static_cast<unsigned long>(l_packedSize), size_t(l_cold.size()),
                l_manager.CachedShareListCount());
    std::printf("(search answers sent: %zu bytes in all)\n", l_sentBytes);
    return l_allEqual ? 0 : 1;
}
