// The Diagnostics page: the one sink of the program's log, one tab per category, and the live list of the
// users whose status the server reports. It shows every line as plain text (lines carry names from the
// network) and never writes a line anywhere but its own views.
#pragma once

#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "ui/BatchedLineFeed.h"

#include <QHash>
#include <QWidget>

class QTextBrowser;

namespace Ui
{
class DiagnosticsForm;
}

// The most lines a log view keeps; older ones go first. Peers' answers can log a line per filtered file and a
// scan a line per folder, and a line costs about 400 bytes in the view (its text block and layout), so a
// large bound would cost a share of tens of thousands of folders tens of bytes per file.
constexpr int g_logViewLineBound = 5000;

class DiagnosticsForm : public QWidget, public DataHandler, public LogSink
{
    Q_OBJECT

public:
    // Declares `log` and `log_widget` and installs itself as the log sink, so lines logged from here on
    // have a tab to go to.
    explicit DiagnosticsForm(QWidget* ip_parent = nullptr);
    ~DiagnosticsForm() override;

    // Watches `is_tracked` and `is_online` on users and declares `track_user_node`; needs the server
    // session's user types.
    void Init();

    // The line shows in its category's tab at the scheduler's next turn, with the other lines of the turn;
    // while the page is hidden it waits (the newest lines each tab keeps) until the page shows.
    void Log(const QString& i_category, int i_level, const QString& i_message,
             const ItemPtr& i_item) override;

    // Shows every line logged so far now, for what reads the views within the turn.
    void ShowPendingLines();

    void OnUserTracked(ItemPtr i_user);
    void OnUserUntracked(ItemPtr i_user);
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);

protected:
    void showEvent(QShowEvent* ip_event) override;
    void hideEvent(QHideEvent* ip_event) override;

private:
    void WatchUserFlag(const char* ip_flag, PathNodeRelation i_relation,
                       void (DiagnosticsForm::*i_function)(ItemPtr));
    // A category's tab is forgotten with its `log` item or its `log_widget` record, so that a store emptied
    // by a failed load starts a fresh tab, as the store alone would say.
    void OnLogRemoved(ItemPtr i_log);
    void OnLogWidgetRemoved(ItemPtr i_record);

    Ui::DiagnosticsForm* mp_ui;
    // The lines of the turn, by view; the views are this page's children and outlive it.
    BatchedLineFeed m_lines;
    // Each category's view while the store records it, found by the category alone for every line.
    QHash<QString, QTextBrowser*> m_views;
    QHash<const QTextBrowser*, QString> m_categories;
};

// The page, set by its constructor; null once it is gone.
extern DiagnosticsForm* diagnosticsForm;
