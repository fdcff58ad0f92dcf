// Wish-list repetitions: one wish-list search repeated R times, every repetition answered by the same 4 users
// with the same 100 files each, through the peer messenger on 127.0.0.1 as answers come from the network. From
// the second repetition on every file is one the user delivered to the wish list's tab before, and is left
// out. Prints the time per answered file at R = 20 (N) and R = 200 (10N) and their ratio (goal: 1.5 at most),
// beside a baseline measured in the same run on the same frames: zlib inflating every one of them. Best of
// three rounds. Run by hand in a Release build: ./wish_list_bench. With "--growth", as bench/growth.sh runs
// it, it prints the same lines.
#include "BenchGrowth.h"
#include "BenchPlatform.h"
#include "PeerHandlingFixture.h"
#include "PeerWire.h"

#include "store/Data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr int c_users = 4;
constexpr int c_filesPerAnswer = 100;
constexpr quint32 c_firstTicket = 5000;

QByteArray AnswerFrame(const QString& i_user, quint32 i_ticket)
{
    MessageBuilder l_body;
    l_body.Str(i_user).U32(i_ticket).U32(quint32(c_filesPerAnswer));
    for (int l_file = 0; l_file < c_filesPerAnswer; ++l_file)
        l_body.Bytes(PeerWire::FileRecord(
            {QStringLiteral("Music\\%1\\night %2.mp3").arg(i_user).arg(l_file).toUtf8(), 1000 + l_file, "mp3", {}}));
    return PeerWire::CompressedMessage(9, l_body.Body());
}

struct Figures
{
    double handledMs = 0;
    double inflatedMs = 0;
    int resultsStored = 0;
};

// The frames' packed bodies inflated one after the other: what any reader of these answers pays at least.
double InflateAll(const std::vector<QByteArray>& i_frames)
{
    std::vector<unsigned char> l_out(1 << 20);
    QElapsedTimer l_timer;
    l_timer.start();
    for (const QByteArray& l_frame : i_frames)
    {
        // The message's code, then its packed body.
        uLongf l_size = uLongf(l_out.size());
        if (uncompress(l_out.data(), &l_size, reinterpret_cast<const Bytef*>(l_frame.constData() + 4),
                       uLong(l_frame.size() - 4)) != Z_OK)
        {
            std::fprintf(stderr, "wish_list_bench: an answer did not inflate\n");
            std::exit(1);
        }
    }
    return double(l_timer.nsecsElapsed()) / 1e6;
}

Figures Run(int i_repetitions)
{
    PeerHandlingFixture l_fixture;
    std::vector<std::unique_ptr<ScriptedPeer>> l_peers;
    QStringList l_names;
    for (int l_user = 0; l_user < c_users; ++l_user)
    {
        l_names << QStringLiteral("user %1").arg(l_user);
        l_peers.push_back(l_fixture.Connect(l_names.back()));
        if (!l_peers.back())
        {
            std::fprintf(stderr, "wish_list_bench: a peer did not connect\n");
            std::exit(1);
        }
    }
    // Each repetition is a search of its own under the one wish-list text, as the wish list sends it.
    for (int l_rep = 0; l_rep < i_repetitions; ++l_rep)
    {
        ItemPtr l_request = d.GetType("search_request")->NewItem(Value(c_firstTicket + quint32(l_rep)));
        l_request += d.GetType("search_request_text")->GetItem(Value("night"));
        l_request.NewItem("wishlist_search");
    }
    std::vector<QByteArray> l_frames;
    for (int l_rep = 0; l_rep < i_repetitions; ++l_rep)
        for (const QString& l_name : std::as_const(l_names))
            l_frames.push_back(AnswerFrame(l_name, c_firstTicket + quint32(l_rep)));

    Figures l_figures;
    l_figures.inflatedMs = InflateAll(l_frames);
    QElapsedTimer l_timer;
    l_timer.start();
    // The repetitions come one after another, every user answering each.
    for (int l_rep = 0; l_rep < i_repetitions; ++l_rep)
    {
        for (int l_user = 0; l_user < c_users; ++l_user)
            l_peers[size_t(l_user)]->SendFrame(l_frames[size_t(l_rep * c_users + l_user)]);
        for (int l_user = 0; l_user < c_users; ++l_user)
            if (!l_fixture.Settle(*l_peers[size_t(l_user)], l_names[l_user]))
            {
                std::fprintf(stderr, "wish_list_bench: an answer was not handled\n");
                std::exit(1);
            }
    }
    l_figures.handledMs = double(l_timer.nsecsElapsed()) / 1e6;
    for (const ItemPtr& l_results : d.GetType("search_results")->GetItems())
        l_figures.resultsStored += int(l_results.GetItems("search_result").size());
    return l_figures;
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    const BenchHome l_home;
    QApplication l_app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    PeerHandlingFixture::DeclareOnce();

    const int l_n = QuickOr(2, 20);
    Figures l_best[2];
    for (int l_round = 0; l_round < QuickOr(1, 3); ++l_round)
        for (int l_size = 0; l_size < 2; ++l_size)
        {
            const Figures l_run = Run(l_size ? 10 * l_n : l_n);
            Figures& l_kept = l_best[l_size];
            if (l_round == 0 || l_run.handledMs < l_kept.handledMs)
                l_kept.handledMs = l_run.handledMs;
            if (l_round == 0 || l_run.inflatedMs < l_kept.inflatedMs)
                l_kept.inflatedMs = l_run.inflatedMs;
            l_kept.resultsStored = l_run.resultsStored;
        }
    const double l_filesN = double(l_n) * c_users * c_filesPerAnswer;
    const auto l_print = [l_filesN, l_n](const char* ip_thing, double i_small, double i_large)
    {
        const double l_perN = i_small * 1e3 / l_filesN;
        const double l_per10N = i_large * 1e3 / (10 * l_filesN);
        GrowthLine(ip_thing, l_n, l_perN, l_per10N, "us/file");
    };
    l_print("baseline zlib inflating the answers", l_best[0].inflatedMs, l_best[1].inflatedMs);
    l_print("growth wish-list repetitions, answers handled", l_best[0].handledMs, l_best[1].handledMs);
    // Only the first repetition's files are listed; the rest are repeats of them.
    std::printf("results stored: %d at N, %d at 10N (one repetition's worth: %d)\n", l_best[0].resultsStored,
                l_best[1].resultsStored, c_users * c_filesPerAnswer);
    BenchRequire(l_best[0].resultsStored >= c_users * c_filesPerAnswer &&
                     l_best[1].resultsStored >= c_users * c_filesPerAnswer,
                 "at least one repetition's worth of results stored");
    return 0;
}
