// Figures for the settings views, run by hand in a Release build (offscreen):
//   QT_QPA_PLATFORM=offscreen ./settings_bench
// 1. "Save Colors" in the colour dialog with a Transfers page of 20,000 download and 2,000 upload rows shown,
//    against a baseline of the same palette installed with QApplication::setPalette plus RecolorEntries
//    called directly; both include the palette's delivery to every widget. Only the save is timed, not the
//    dialog's construction. The Transfers page here is not initialised, so RecolorEntries finds no rows of
//    its own and the plain trees stand in only as widgets the palette reaches (bench/transfers_view_bench
//    measures the page's own rows).
// 2. The update check from the login's slot to `NewVersion`, a 64 KiB version file served on 127.0.0.1,
//    against a bare GET of the same body read whole; each round has a checker and a network manager of its
//    own, made before the clock starts (the program makes its checker with the window).
// 3. The diagnostics page's memory per log line: a scan's "Adding folder" lines filling the "Shared" tab to
//    its bound while another tab is shown, against the same lines appended to a plain QPlainTextEdit.
// 4. Lines a second into the diagnostics page's shown tab, full to its bound, N and 10N lines in bursts of a
//    hundred a turn (the event loop runs between bursts, laying out and painting), against the same lines
//    appended one by one to a shown QPlainTextEdit of the same bound, full too; the ratio of 10N to N says whether a line costs the same
//    however many came before.
#include "BenchMemory.h"
#include "BenchPlatform.h"
#include "BenchSteps.h"
#include "HttpStub.h"
#include "settings/ColorSelectionDialog.h"
#include "settings/DiagnosticsForm.h"
#include "settings/UpdateChecker.h"
#include "store/DataSaver.h"
#include "store/Limits.h"
#include "store/Settings.h"
#include "store/TurnScheduler.h"
#include "transfer_views/TransfersForm.h"
#include "ui/DesktopServices.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

class AlternatingPicker : public ColorPicker
{
public:
    QColor PickColor(QWidget*, const QColor&) override
    {
        ++m_count;
        return QColor(m_count % 2 ? 255 : 10, 10, 71);
    }
    int m_count = 0;
};

double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values[i_values.size() / 2];
}

void Print(const char* ip_case, double i_measured, double i_baseline)
{
    std::printf("%-58s %10.3f ms   baseline %10.3f ms   ratio %5.2f\n", ip_case, i_measured, i_baseline,
                i_measured / i_baseline);
}

void Flush()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SaveColours()
{
    QWidget l_page;
    auto* lp_layout = new QVBoxLayout(&l_page);
    auto* lp_transfers = new TransfersForm(&l_page);
    lp_layout->addWidget(lp_transfers);
    const int l_rowCounts[] = {QuickOr(2000, 20000), QuickOr(200, 2000)};
    for (int l_rows : l_rowCounts)
    {
        auto* lp_tree = new QTreeWidget(&l_page);
        lp_tree->setColumnCount(6);
        for (int l_i = 0; l_i < l_rows; ++l_i)
            new QTreeWidgetItem(lp_tree, {QStringLiteral("file %1.mp3").arg(l_i), QStringLiteral("queued")});
        lp_layout->addWidget(lp_tree);
    }
    l_page.resize(1000, 800);
    l_page.show();
    Flush();

    AlternatingPicker l_picker;
    Desktop::SetColorPicker(&l_picker);
    const int l_rounds = QuickOr(3, 21);
    std::vector<double> l_saves;
    std::vector<double> l_baselines;
    QElapsedTimer l_timer;
    for (int l_round = 0; l_round < l_rounds; ++l_round)
    {
        auto* lp_dialog = new ColorSelectionDialog(&l_page);
        lp_dialog->findChild<QPushButton*>("windowBackgroundButton")->click();
        l_timer.start();
        lp_dialog->findChild<QPushButton*>("saveColorsButton")->click();
        Flush();
        l_saves.push_back(l_timer.nsecsElapsed() / 1e6);

        QPalette l_palette = QApplication::palette();
        const QColor l_colour(l_round % 2 ? 200 : 20, 30, 40);
        for (QPalette::ColorGroup l_group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            l_palette.setColor(l_group, QPalette::Window, l_colour);
        l_timer.start();
        QApplication::setPalette(l_palette);
        transfersForm->RecolorEntries();
        Flush();
        l_baselines.push_back(l_timer.nsecsElapsed() / 1e6);
    }
    Desktop::SetColorPicker(nullptr);
    Print(qPrintable(QStringLiteral("Save Colors, %1 + %2 rows (median)")
                         .arg(Count(l_rowCounts[0]), Count(l_rowCounts[1]))),
          Median(l_saves), Median(l_baselines));
}

void UpdateCheck()
{
    QByteArray l_body = "20120721\nhttp://h/dl\nq\n";
    while (l_body.size() < Limits::updateReplyBytes)
        l_body += QByteArray(qMin<qsizetype>(79, Limits::updateReplyBytes - l_body.size() - 1), 'n') + '\n';
    HttpStub l_stub;
    if (!l_stub.Listen())
        return;
    l_stub.SetReply(200, l_body);

    const int l_rounds = QuickOr(5, 51);
    std::vector<double> l_checks;
    std::vector<double> l_gets;
    QElapsedTimer l_timer;
    for (int l_round = 0; l_round < l_rounds; ++l_round)
    {
        {
            UpdateChecker l_checker;
            l_checker.SetSource(l_stub.Url());
            bool l_offered = false;
            QObject::connect(&l_checker, &UpdateChecker::NewVersion, [&l_offered] { l_offered = true; });
            l_timer.start();
            l_checker.OnConnectedToServer();
            BenchRequire(RunTurnsUntil([&l_checker] { return l_checker.IsFinished(); }, 30000),
                         "the update check finished within 30 s");
            l_checks.push_back(l_timer.nsecsElapsed() / 1e6);
            if (!l_offered)
                std::printf("the check offered nothing\n");
        }
        // A fresh manager, made before the clock starts, as the checker's is.
        QNetworkAccessManager l_manager;
        l_timer.start();
        QNetworkReply* lp_reply = l_manager.get(QNetworkRequest(l_stub.Url()));
        BenchRequire(RunTurnsUntil([lp_reply] { return lp_reply->isFinished(); }, 30000),
                     "the bare GET finished within 30 s");
        const QByteArray l_read = lp_reply->readAll();
        l_gets.push_back(l_timer.nsecsElapsed() / 1e6);
        if (l_read.size() != l_body.size())
            std::printf("the bare GET read %lld bytes\n", static_cast<long long>(l_read.size()));
        delete lp_reply;
        Flush();
    }
    Print("Update check, login to NewVersion, 64 KiB (median)", Median(l_checks), Median(l_gets));
}

QString FolderLine(int i_line)
{
    return QStringLiteral(
               "Adding folder /home/someone/Music/Artist %1/Album %2 as part of sharing /home/someone/Music")
        .arg(i_line / 10)
        .arg(i_line % 10);
}

void LogMemory()
{
    DiagnosticsForm l_form;
    l_form.show();
    Log("server", 1, "a line of the tab that is shown");
    Log("Shared", 1, FolderLine(0));
    QCoreApplication::processEvents();
    const long l_before = StatusKiB(0, "VmRSS");
    for (int l_line = 1; l_line < g_logViewLineBound; ++l_line)
        Log("Shared", 1, FolderLine(l_line));
    l_form.ShowPendingLines();
    QCoreApplication::processEvents();
    const double l_perLine = double(StatusKiB(0, "VmRSS") - l_before) * 1024.0 / (g_logViewLineBound - 1);

    QPlainTextEdit l_plain;
    l_plain.show();
    l_plain.appendPlainText(FolderLine(0));
    QCoreApplication::processEvents();
    const long l_plainBefore = StatusKiB(0, "VmRSS");
    for (int l_line = 1; l_line < g_logViewLineBound; ++l_line)
        l_plain.appendPlainText(FolderLine(l_line));
    QCoreApplication::processEvents();
    const double l_plainPerLine =
        double(StatusKiB(0, "VmRSS") - l_plainBefore) * 1024.0 / (g_logViewLineBound - 1);
    std::printf("%-58s %10.0f B    baseline %10.0f B    ratio %5.2f\n", "diagnostics log, memory per line",
                l_perLine, l_plainPerLine, l_plainPerLine > 0 ? l_perLine / l_plainPerLine : 0.0);
}

// Milliseconds for `i_lines` lines given to `i_add` in bursts of a hundred, the event loop run after each
// burst and `i_endBurst` (the scheduler's turn) before it.
template <typename Add, typename EndBurst>
double LinesInBursts(int i_lines, Add i_add, EndBurst i_endBurst)
{
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_line = 0; l_line < i_lines; ++l_line)
    {
        i_add(l_line);
        if ((l_line + 1) % 100 == 0 || l_line + 1 == i_lines)
        {
            i_endBurst();
            QCoreApplication::processEvents();
        }
    }
    return double(l_timer.nsecsElapsed()) / 1e6;
}

void LogRate()
{
    // The quick run: a fiftieth of the bound, and ten times that.
    const int l_n = g_logViewLineBound / QuickOr(50, 1);
    const int l_counts[] = {l_n, 10 * l_n};
    double l_perLine[2] = {0, 0};
    for (int l_round = 0; l_round < 2; ++l_round)
    {
        const int l_lines = l_counts[l_round];
        double l_formMs = 0;
        {
            DiagnosticsForm l_form;
            l_form.resize(800, 600);
            l_form.show();
            for (int l_line = 0; l_line < g_logViewLineBound; ++l_line)
                Log("Transfer Queue", 1, FolderLine(l_line));
            l_form.ShowPendingLines();
            QCoreApplication::processEvents();
            l_formMs = LinesInBursts(
                l_lines, [](int i_line) { Log("Transfer Queue", 2, FolderLine(i_line)); },
                []
                {
                    BenchRequire(RunTurnsUntilIdle(60000),
                                 "the diagnostics tab took a burst of lines within a minute");
                });
        }
        double l_plainMs = 0;
        {
            QPlainTextEdit l_plain;
            l_plain.setReadOnly(true);
            l_plain.setMaximumBlockCount(g_logViewLineBound);
            l_plain.resize(800, 600);
            l_plain.show();
            for (int l_line = 0; l_line < g_logViewLineBound; ++l_line)
                l_plain.appendPlainText(FormatLogLine(1, FolderLine(l_line)));
            QCoreApplication::processEvents();
            l_plainMs = LinesInBursts(
                l_lines,
                [&l_plain](int i_line)
                { l_plain.appendPlainText(FormatLogLine(2, FolderLine(i_line))); },
                [] {});
        }
        l_perLine[l_round] = l_formMs / l_lines;
        std::printf("%-42s %7d lines %10.0f lines/s    baseline %10.0f lines/s    time ratio %5.2f\n",
                    "diagnostics log, lines into the shown tab", l_lines, l_lines * 1000.0 / l_formMs,
                    l_lines * 1000.0 / l_plainMs, l_plainMs > 0 ? l_formMs / l_plainMs : 0.0);
    }
    std::printf("%-58s %10.2f (1.00 is a constant cost per line)\n", "diagnostics log, per-line cost 10N / N",
                l_perLine[0] > 0 ? l_perLine[1] / l_perLine[0] : 0.0);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    const BenchHome l_home;
    QApplication l_app(argc, argv);
    new DataSaver;
    DeclareSettingsTypes(dataSaver);
    WriteMainWindowDefaults();
    // First, so that the heap has no freed memory of the other figures that the lines would fill unseen.
    LogMemory();
    LogRate();
    SaveColours();
    UpdateCheck();
    return 0;
}
