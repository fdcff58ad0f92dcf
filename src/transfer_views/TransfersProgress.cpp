/*
 * Turns the figures of transfers into what the rows show: bars, speed, time left and colours, and
 * the caption of the page's tab. A progress report reads size, position and speed through items
 * linked to the entry, writes the file's row, then sums up the folder and user rows with RowStats
 * instead of walking the entries below them. A row still waiting outside its tree only notes the
 * report. Speed and time left are written only while the entry moves, and ClearStillRates empties
 * them once nothing below the row moves.
 */
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/Type.h"
#include "store/TypeHandles.h"
#include "transfer_views/ProgressCell.h"
#include "transfer_views/TransferRow.h"
#include "transfer_views/TransferRowTypes.h"
#include "transfer_views/TransfersForm.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/TransferTypes.h"
#include "ui/TreeWidget.h"
#include "ui/UIFunctions.h"

#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

// A link missing on the way leaves the size null, which counts as 0, and a negative size counts as
// 0 too. EntryPosition relies on this: its clamp needs an upper bound that is not below zero.
long long EntrySize(bool i_downloads, const ItemPtr& i_entry)
{
    const TransferRowTypes& l_types = TransferRows();
    ItemPtr l_size;
    if (i_downloads)
        l_size = PartnerOf(i_entry, l_types.fileSize);
    else if (ItemPtr l_file = PartnerOf(i_entry, l_types.sharedFile); l_file.IsNotNull())
        l_size = PartnerOf(l_file, l_types.sharedFileSize);
    return l_size.IsNull() ? 0 : std::max(0LL, l_size.AsInt64());
}

long long EntryPosition(bool i_downloads, const ItemPtr& i_entry)
{
    ItemPtr l_position =
        PartnerOf(i_entry, i_downloads ? TransferRows().writePosition : TransferRows().readPosition);
    // The item holds a pointer to a running counter, not the number, so both the item and the
    // pointer can be absent; either way nothing has moved yet.
    if (l_position.IsNull() || !l_position.AsPtr<qint64>())
        return 0;
    // A counter past either end of the file is shown at that end.
    return std::clamp<long long>(*l_position.AsPtr<qint64>(), 0, EntrySize(i_downloads, i_entry));
}

namespace
{
// Returns the figure as it stands, 0 without live values. ShowProgress guards against zero and
// negative speeds before dividing or showing them.
int EntrySpeed(const ItemPtr& i_entry)
{
    ItemPtr l_speed = PartnerOf(i_entry, TransferRows().bytesPerSecond);
    if (l_speed.IsNull() || !l_speed.AsPtr<qint32>())
        return 0;
    return *l_speed.AsPtr<qint32>();
}

// A complete entry counts its whole size as done, whatever its counter says; an open one is split
// at its position; any other status, such as denied, adds nothing even to the total. So done plus
// remaining equals the total: a complete file of 100, a queued one of 50 at 0 and an active one of
// 200 at 80 give 180 done, 170 remaining, 350 in total.
void Stats(bool i_downloads, const ItemSet& i_entries, long long& o_done, long long& o_remaining,
           long long& o_total)
{
    o_done = o_remaining = o_total = 0;
    const Type* lp_statusType = i_downloads ? TransferRows().downloadStatus : TransferRows().uploadStatus;
    const char* lp_active = i_downloads ? "downloading" : "uploading";
    for (const ItemPtr& l_entry : i_entries)
    {
        ItemPtr l_status = PartnerOf(l_entry, lp_statusType);
        const std::string l_word = l_status.IsNull() ? std::string() : l_status.AsStdString();
        const long long l_size = EntrySize(i_downloads, l_entry);
        if (l_word == "complete")
        {
            o_done += l_size;
            o_total += l_size;
        }
        else if (l_word == "aborted" || l_word == "queued" || l_word == lp_active)
        {
            // Read once, so that done and remaining still add up to the size if the counter moves
            // meanwhile.
            const long long l_position = EntryPosition(i_downloads, l_entry);
            o_done += l_position;
            o_remaining += l_size - l_position;
            o_total += l_size;
        }
    }
}

// i_emptyDone says what an empty file counts as: complete (100%) or not yet (0%).
QString PercentText(long long i_done, long long i_total, bool i_emptyDone, int& o_value)
{
    const double l_percent = i_total > 0 ? static_cast<double>(i_done) * 100.0 / static_cast<double>(i_total)
                                         : (i_emptyDone ? 100.0 : 0.0);
    // Cut, not rounded, so the bar's value reaches 100 only when all bytes are done, while the
    // text rounds to one decimal: 9999 of 10000 gives the value 99 and the text 100.0%.
    o_value = static_cast<int>(l_percent);
    const QString l_bytes = i_done == 0 ? QStringLiteral("0") : CommafyNumber(i_done);
    return QStringLiteral("%1 (%2%)").arg(l_bytes, QString::number(l_percent, 'f', 1));
}

// A null row, or one waiting outside its tree, counts as collapsed.
bool IsShownExpanded(QTreeWidgetItem* ip_row)
{
    return ip_row && ip_row->treeWidget() && ip_row->isExpanded();
}

// Only these statuses move bytes; every other one, active or not, has neither a speed nor a time left.
bool IsMoving(const ItemPtr& i_entry)
{
    // Takes an entry of either kind: the upload status is asked for only when there is no download
    // status. An entry with neither does not move.
    ItemPtr l_status = PartnerOf(i_entry, TransferRows().downloadStatus);
    if (l_status.IsNull())
        l_status = PartnerOf(i_entry, TransferRows().uploadStatus);
    const std::string l_word = l_status.IsNull() ? std::string() : l_status.AsStdString();
    return l_word == "downloading" || l_word == "uploading";
}
} // namespace

void TransfersForm::GetDownloadsProgressStats(const ItemSet& i_entries, long long& o_done,
                                              long long& o_remaining, long long& o_total)
{
    Stats(true, i_entries, o_done, o_remaining, o_total);
}

void TransfersForm::GetUploadsProgressStats(const ItemSet& i_entries, long long& o_done,
                                            long long& o_remaining, long long& o_total)
{
    Stats(false, i_entries, o_done, o_remaining, o_total);
}

// Minutes and hours appear only once they are reached, and no part is padded: 59 gives 59s, 3725
// gives 1h:2m:5s. Hours are not folded into days, so 90000 gives 25h:0m:0s. A negative time shows
// as 0s.
QString TransfersForm::EtaText(long long i_seconds)
{
    const long long l_seconds = std::max(0LL, i_seconds);
    QString l_text = QStringLiteral("%1s").arg(l_seconds % 60);
    if (l_seconds > 59)
        l_text.prepend(QStringLiteral("%1m:").arg((l_seconds / 60) % 60));
    if (l_seconds > 3599)
        l_text.prepend(QStringLiteral("%1h:").arg(l_seconds / 3600));
    return QStringLiteral("   ") + l_text;
}

void TransfersForm::SetBar(QTreeWidget*, QTreeWidgetItem* ip_row, long long i_done, long long i_total,
                           bool i_emptyDone)
{
    int l_value = 0;
    const QString l_text = PercentText(i_done, i_total, i_emptyDone, l_value);
    // The value first: a cell with a value paints a bar, with the text on it.
    const QVariant l_shown(std::clamp(l_value, 0, 100));
    // Value and text are compared separately, because the text can change while the whole percent
    // stays: 33.1% and 33.4% share the value 33.
    if (ip_row->data(4, c_barValueRole) != l_shown)
        ip_row->setData(4, c_barValueRole, l_shown);
    const QVariant l_shownText(l_text);
    if (ip_row->data(4, c_barTextRole) != l_shownText)
        ip_row->setData(4, c_barTextRole, l_shownText);
}

void TransfersForm::OnDownloadProgress(ItemPtr i_download)
{
    ShowProgress(true, i_download);
}

void TransfersForm::OnUploadProgress(ItemPtr i_upload)
{
    ShowProgress(false, i_upload);
}

void TransfersForm::ShowProgress(bool i_downloads, const ItemPtr& i_entry)
{
    QTreeWidget* lp_tree = i_downloads ? static_cast<QTreeWidget*>(mp_downloadsList) : mp_uploadsList;
    QTreeWidgetItem* lp_fileRow =
        RowOf(i_entry.HasItem(i_downloads ? "download_list_node" : "upload_list_node"));
    // The type check is what makes the cast to TransferRow below valid.
    if (lp_fileRow && !lp_fileRow->treeWidget() && lp_fileRow->type() == TransferRow::c_type)
    {
        // A bar needs the row in its tree: the report is shown once the row goes in.
        NoteProgress(i_downloads, i_entry);
        static_cast<TransferRow*>(lp_fileRow)->NoteProgressOut();
        return;
    }
    // From here on the row must sit under a folder row and a user row; a report for an entry
    // without such a place is dropped.
    if (!lp_fileRow || !lp_fileRow->parent() || !lp_fileRow->parent()->parent())
        return;
    QTreeWidgetItem* lp_folderRow = lp_fileRow->parent();
    QTreeWidgetItem* lp_userRow = lp_folderRow->parent();
    // Comes before the summaries below: RowStats takes positions from the entries listed as live,
    // and this entry may have been counted before it had one.
    NoteProgress(i_downloads, i_entry);
    const long long l_size = EntrySize(i_downloads, i_entry);
    const long long l_position = EntryPosition(i_downloads, i_entry);
    const int l_speed = EntrySpeed(i_entry);
    // A report that arrives once the transfer has stopped updates the bars only.
    const bool l_moving = IsMoving(i_entry);
    // Without a speed the time left is 0s, which also avoids a division by zero. The division
    // drops fractions: 10000 bytes at 3000 a second give 3s. The folder and user rows use this
    // entry's speed as well, with their own remaining bytes.
    auto l_eta = [&](long long i_remaining) { return EtaText(l_speed > 0 ? i_remaining / l_speed : 0); };

    if (l_moving)
        lp_fileRow->setText(5, l_eta(l_size - l_position));
    const ItemPtr l_status =
        PartnerOf(i_entry, i_downloads ? TransferRows().downloadStatus : TransferRows().uploadStatus);
    // An empty file has no share to compute, so its status decides: 100% once complete, 0% before.
    SetBar(lp_tree, lp_fileRow, l_position, l_size,
           l_status.IsNotNull() && l_status.AsStdString() == "complete");

    // The speed is in units of 1024 bytes, so 1536 shows as 1.5. It goes to one row only, the
    // topmost collapsed one: the user's, else the folder's, else the file's own row when both
    // above are expanded.
    const QString l_speedText = QString::number(std::max(0, l_speed) / 1024.0, 'f', 1);
    if (l_moving && !IsShownExpanded(lp_userRow))
        lp_userRow->setText(6, l_speedText);
    else if (l_moving && !IsShownExpanded(lp_folderRow))
        lp_folderRow->setText(6, l_speedText);
    else if (l_moving)
        lp_fileRow->setText(6, l_speedText);

    auto l_summarise = [&](QTreeWidgetItem* ip_row)
    {
        long long l_done = 0, l_remaining = 0, l_total = 0;
        RowStats(i_downloads, ip_row, l_done, l_remaining, l_total);
        // With nothing to count there is no share to show, so the row keeps what it has.
        if (l_total == 0)
            return;
        if (l_moving)
            ip_row->setText(5, l_eta(l_remaining));
        SetBar(lp_tree, ip_row, l_done, l_total, false);
    };
    // An expanded user row with a single folder is passed over, since the folder's row right below
    // it shows the same sums. With more folders, or when collapsed, it needs its own.
    if (!IsShownExpanded(lp_userRow) || lp_userRow->childCount() > 1)
        l_summarise(lp_userRow);
    l_summarise(lp_folderRow);
}

// Works on rows in the tree and on rows still waiting outside it, because UpperRow finds the
// parent in both cases. Each of the three rows is judged by itself: the file's row can be cleared
// while the user's row keeps its figures for another transfer.
void TransfersForm::ClearStillRates(bool i_downloads, QTreeWidgetItem* ip_fileRow)
{
    QTreeWidgetItem* lp_folderRow = UpperRow(ip_fileRow);
    QTreeWidgetItem* lp_userRow = UpperRow(lp_folderRow);
    for (QTreeWidgetItem* lp_row : {ip_fileRow, lp_folderRow, lp_userRow})
    {
        // A row with no figures has nothing to clear, which spares a look at every entry below it; a new
        // queued row is always such a row.
        if (!lp_row || (lp_row->text(5).isEmpty() && lp_row->text(6).isEmpty()))
            continue;
        // Another transfer below the row still reports into it, and overwrites the row's figures itself.
        if (lp_row == ip_fileRow)
        {
            const ItemSet l_entries =
                i_downloads ? GetNodeDownloadEntryItems(lp_row) : GetNodeUploadEntryItems(lp_row);
            // The file's own row is judged by the present status of its entries, so the new status
            // must be set before this runs.
            if (std::any_of(l_entries.begin(), l_entries.end(), IsMoving))
                continue;
        }
        else if (RowHasMoving(lp_row))
            continue;
        // A cell never written stays unwritten: writing an empty text would give every queued row cells of
        // its own.
        for (int l_column : {5, 6})
            if (!lp_row->text(l_column).isEmpty())
                lp_row->setText(l_column, QString());
    }
}

void TransfersForm::SetItemColorByStatus(QTreeWidgetItem* ip_row, const QString& i_status)
{
    // Stays in force for every word not listed below, the empty one included.
    const char* lp_setting = "color_transfer_other";
    if (i_status == QLatin1String("complete"))
        lp_setting = "color_transfer_complete";
    else if (i_status == QLatin1String("downloading") || i_status == QLatin1String("uploading") ||
             i_status == QLatin1String("connecting"))
        lp_setting = "color_transfer_in_progress";
    else if (i_status == QLatin1String("queued"))
        lp_setting = "color_transfer_queued";
    else if (i_status == QLatin1String("denied") || i_status == QLatin1String("aborted") ||
             i_status == QLatin1String("local error"))
        lp_setting = "color_transfer_failed";
    const QColor l_colour(GetSetting(lp_setting));
    // Keyed by the colour itself, not by the setting: two settings with the same colour share a
    // brush, and a changed setting leads to another entry. A brush the map has just made has no
    // style, which marks it as still to be filled.
    QBrush& l_shared = m_statusBrushes[l_colour.rgba()];
    if (l_shared.style() == Qt::NoBrush)
        l_shared = QBrush(l_colour);
    const QBrush l_brush = l_shared;
    // Such a row takes one brush for the whole row and needs no loop over its columns.
    if (ip_row->type() == TransferRow::c_type)
    {
        static_cast<TransferRow*>(ip_row)->SetRowForeground(l_brush);
        return;
    }
    // A row holds only the columns written so far; cells filled later must not come up uncoloured.
    const int l_columns =
        std::max(ip_row->columnCount(), ip_row->treeWidget() ? ip_row->treeWidget()->columnCount() : 0);
    for (int l_column = 0; l_column < l_columns; ++l_column)
        ip_row->setForeground(l_column, l_brush);
}

void TransfersForm::RecolorEntries()
{
    // Before Init there are no rows and no row types.
    if (!d.HasType("download_list_node") || !d.HasType("upload_list_node"))
        return;
    const TransferRowTypes& l_types = TransferRows();
    for (const ItemPtr& l_node : l_types.downloadNode->GetItems())
        if (ItemPtr l_entry = PartnerOf(l_node, transferTypes.downloadEntry); l_entry.IsNotNull())
            SetItemColorByStatus(RowOf(l_node), TransferQueueManager::StatusOf(l_entry));
    for (const ItemPtr& l_node : l_types.uploadNode->GetItems())
        if (ItemPtr l_entry = PartnerOf(l_node, transferTypes.uploadEntry); l_entry.IsNotNull())
        {
            // An upload without a status gets the empty word, and so the colour for other
            // statuses.
            ItemPtr l_status = PartnerOf(l_entry, l_types.uploadStatus);
            SetItemColorByStatus(RowOf(l_node), l_status.IsNull() ? QString() : l_status.AsString());
        }
    for (const char* lp_type : {"download_list_folder_node", "download_list_user_node",
                                "upload_list_folder_node", "upload_list_user_node"})
    {
        // Tells the trees apart by the first letter of the type name: the download types begin
        // with d, the upload types with u.
        const bool l_downloads = lp_type[0] == 'd';
        for (const ItemPtr& l_node : d.GetType(lp_type)->GetItems())
        {
            QTreeWidgetItem* lp_row = RowOf(l_node);
            const QString l_aggregate = RowAggregate(l_downloads, lp_row);
            // Only a collapsed row, or one outside its tree, gets the aggregate as text; the
            // colour follows the aggregate either way.
            if (!IsShownExpanded(lp_row))
                lp_row->setText(3, l_aggregate);
            SetItemColorByStatus(lp_row, l_aggregate);
        }
    }
}

void TransfersForm::UpdateActiveTransferCounts()
{
    // Stays at -1 unless the lookup finds the page inside a tab widget; without a tab, or before
    // the queue exists, there is no caption to write.
    int l_index = -1;
    QTabWidget* lp_tabs = GetWidgetTabWidget(this, l_index);
    if (!lp_tabs || l_index < 0 || !transferQueueManager)
        return;
    // Downloads come first: two active downloads and one upload give [2/1].
    const QString l_caption = tr("Transfers [%1/%2]")
                                  .arg(transferQueueManager->ActiveDownloadCount())
                                  .arg(transferQueueManager->ActiveUploadCount());
    // The tab bar lays out all its tabs again on every new text, even the same one; a queue that takes in or
    // drops thousands of entries would pay that each time.
    if (lp_tabs->tabText(l_index) != l_caption)
        lp_tabs->setTabText(l_index, l_caption);
}
