/*
 * Keeps log entries as store items and shows those of one item in tabs. DeclareItemLogTypes has to
 * run before AddItemLogEntry, which looks its types up by name. The dialog registers its path
 * handler, then passes the entries already linked to OnItemLog, the method the handler calls for
 * later ones, so old and new entries take one route: EntryLine formats the text and the line feed
 * queues it for the area's view and the combined one.
 */
#include "settings/ItemLogDialog.h"

#include "ui_ItemLogDialog.h"

#include "settings/DiagnosticsForm.h"

#include <QTextBrowser>

#include <algorithm>
#include <vector>

namespace
{
const char* const g_entryType = "item_log";
const char* const g_valueTypes[] = {"log_area", "log_text", "log_level", "log_time", "log_order"};
// A huge level would build a huge indent: deeper levels indent as this one.
const int g_deepestLevel = 10;

qint64 g_nextOrder = 1;

// Whether the item's type keeps entries at all: the store refuses a watch or a look-up over unrelated types.
bool KeepsLog(const ItemPtr& i_item)
{
    // An undeclared entry type or a null item ends the test before the item's type is asked for.
    Type* lp_entries = d.HasType(g_entryType);
    return lp_entries && i_item.IsNotNull() && i_item.GetType()->Relations().count(lp_entries);
}

QString EntryLine(const ItemPtr& i_entry)
{
    const int l_level = std::min(i_entry["log_level"].AsInt(), g_deepestLevel);
    // Levels up to 1 get no indent, level 3 gets 3 * (3 - 1) = 6 spaces, and level 10 or above
    // gets 27.
    const int l_indent = l_level > 1 ? 3 * (l_level - 1) : 0;
    return QLatin1Char('[') + i_entry["log_time"].AsString() + QLatin1String("] ") +
           QString(l_indent, QLatin1Char(' ')) + i_entry["log_text"].AsString();
}

class DialogOpener : public ItemLogOpener
{
public:
    // Nobody keeps the pointer: the dialog has no parent and frees itself on close.
    void OpenItemLog(const ItemPtr& i_item) override { (new ItemLogDialog(i_item))->show(); }
};
} // namespace

void DeclareItemLogTypes()
{
    Type* lp_entry = d.NewType(g_entryType, 1, true, true);
    d.GetType("user")->RelateToType(lp_entry, 0, 1, true);
    for (const char* lp_name : g_valueTypes)
        lp_entry->RelateToType(d.NewType(lp_name, 2, false, true), 1, 0, false);
}

ItemPtr AddItemLogEntry(const ItemPtr& i_item, const QString& i_area, int i_level, const QString& i_text,
                        const QDateTime& i_when)
{
    ItemPtr l_entry = d.GetType(g_entryType)->NewItem();
    l_entry += d.GetType("log_area")->GetItem(Value(i_area));
    l_entry += d.GetType("log_text")->GetItem(Value(i_text));
    l_entry += d.GetType("log_level")->GetItem(Value(i_level));
    l_entry += d.GetType("log_time")->GetItem(Value(i_when.toString(Qt::TextDate)));
    l_entry += d.GetType("log_order")->GetItem(Value(g_nextOrder++));
    l_entry += i_item;
    return l_entry;
}

ItemLogDialog::ItemLogDialog(ItemPtr i_item, QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui::ItemLogDialog), m_item(i_item)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    mp_allView = NewView(QStringLiteral("All"));
    if (!KeepsLog(m_item))
        return;

    auto* lp_handler = AddHandler(new EventHandler<ItemLogDialog, ItemPtr>(this, &ItemLogDialog::OnItemLog));
    PathNode* lp_root = new PathNode(&d, g_entryType);
    new PathNode(lp_root, m_item, 2);
    d.AddPathEventHandler(lp_root, lp_handler);

    // Entries of equal order follow their lines' text, never the order of their addresses.
    std::vector<std::pair<qint64, QString>> l_keys;
    std::vector<ItemPtr> l_entries;
    for (const ItemPtr& l_entry : m_item.GetItems(g_entryType))
    {
        // An entry without an order has no place in the sequence, so this listing passes over it.
        ItemPtr l_order = l_entry["log_order"];
        if (l_order.IsNull())
            continue;
        l_entries.push_back(l_entry);
        // Pairs compare by order, then by this string. The null character ends the area, so "a"
        // sorts ahead of "ab" whatever their lines hold.
        l_keys.emplace_back(l_order.AsInt64(),
                            l_entry["log_area"].AsString() + QChar(0) + EntryLine(l_entry));
    }
    // Positions are sorted instead of entries, so keys and entries keep matching indexes: orders
    // 7, 3, 5 give the ranks 1, 2, 0.
    std::vector<size_t> l_rank(l_entries.size());
    for (size_t l_index = 0; l_index < l_rank.size(); ++l_index)
        l_rank[l_index] = l_index;
    std::sort(l_rank.begin(), l_rank.end(),
              [&](size_t i_a, size_t i_b) { return l_keys[i_a] < l_keys[i_b]; });
    for (size_t l_index : l_rank)
        OnItemLog(l_entries[l_index]);
    // The entries of before the dialog show with it, each view built in one edit.
    m_lines.ShowPending();
}

ItemLogDialog::~ItemLogDialog()
{
    // Handlers go first, because OnItemLog can add a tab through mp_ui.
    RemoveDataHandlers();
    delete mp_ui;
}

QTextBrowser* ItemLogDialog::NewView(const QString& i_caption)
{
    auto* lp_view = new QTextBrowser(this);
    lp_view->document()->setMaximumBlockCount(g_logViewLineBound);
    // The tab bar reads "&" as a shortcut mark; an area's name shows as it is.
    mp_ui->logTabWidget->addTab(lp_view, QString(i_caption).replace(QLatin1Char('&'), QLatin1String("&&")));
    return lp_view;
}

QTextBrowser* ItemLogDialog::AreaView(const QString& i_area)
{
    // The reference is to the map's own slot, null for a new area, so the assignment below also
    // stores the view.
    QTextBrowser*& lp_view = m_areaViews[i_area];
    if (!lp_view)
        lp_view = NewView(i_area);
    return lp_view;
}

void ItemLogDialog::OnItemLog(ItemPtr i_entry)
{
    const QString l_line = EntryLine(i_entry);
    m_lines.Append(AreaView(i_entry["log_area"].AsString()), l_line);
    m_lines.Append(mp_allView, l_line);
}

void ItemLogDialog::ShowPendingLines()
{
    m_lines.ShowPending();
}

void ItemLogDialog::hideEvent(QHideEvent* ip_event)
{
    m_lines.ShowPending();
    QDialog::hideEvent(ip_event);
}

bool ItemLogDialog::CompareLogItemDates(ItemPtr i_first, ItemPtr i_second)
{
    // The stored text starts with the weekday's name, so comparing strings would put "Fri" before
    // "Mon"; parsing gives real times. The text holds whole seconds, so within one second neither
    // entry is earlier.
    return QDateTime::fromString(i_first["log_time"].AsString(), Qt::TextDate) <
           QDateTime::fromString(i_second["log_time"].AsString(), Qt::TextDate);
}

ItemLogOpener* ItemLogDialog::Opener()
{
    // Built on the first call and shared by all later ones; callers must not delete it.
    static DialogOpener s_opener;
    return &s_opener;
}
