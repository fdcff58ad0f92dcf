// A developer's view of the log entries kept in the store on one item: every entry under "All" and in the
// tab of its area, in the entries' order, followed live while open. It shows entries as plain text and
// never writes to the store; AddItemLogEntry beside it is the one writer of entries.
#pragma once

#include "store/Clock.h"
#include "store/Data.h"
#include "ui/BatchedLineFeed.h"
#include "ui/ItemLogOpener.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <map>

class QTextBrowser;

namespace Ui
{
class ItemLogDialog;
}

// `item_log` entries (many per user, owned by it) and their `log_area`, `log_text`, `log_level`, `log_time`
// and `log_order` values, none saved. Once per process, after the session's `user`, before the load.
void DeclareItemLogTypes();

// Writes one entry on the item, which must be of a type related to `item_log`: its values first and the
// link to the item last, since an open dialog builds the entry's line at that moment. Orders rise with each
// entry written in the run.
ItemPtr AddItemLogEntry(const ItemPtr& i_item, const QString& i_area, int i_level, const QString& i_text,
                        const QDateTime& i_when = Now());

class ItemLogDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    // Lists the item's ordered entries and follows new ones; an item whose type keeps no log shows only
    // the empty "All". Deletes itself when closed.
    explicit ItemLogDialog(ItemPtr i_item, QWidget* ip_parent = nullptr);
    ~ItemLogDialog() override;

    // Shows one entry in its area's tab and under "All", at the scheduler's next turn with the turn's other
    // entries.
    void OnItemLog(ItemPtr i_entry);

    // Shows every entry seen so far now, for what reads the views within the turn.
    void ShowPendingLines();

    // Whether the first entry's time is earlier than the second's.
    static bool CompareLogItemDates(ItemPtr i_first, ItemPtr i_second);

    // What the shell installs so that the per-user menu can open the dialog.
    static ItemLogOpener* Opener();

protected:
    void hideEvent(QHideEvent* ip_event) override;

private:
    QTextBrowser* AreaView(const QString& i_area);
    QTextBrowser* NewView(const QString& i_caption);

    Ui::ItemLogDialog* mp_ui;
    ItemPtr m_item;
    QTextBrowser* mp_allView;
    // Kept beside the tabs: a caption is escaped for the tab bar and cannot be matched against the area.
    std::map<QString, QTextBrowser*> m_areaViews;
    BatchedLineFeed m_lines;
};
