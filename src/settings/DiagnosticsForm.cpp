#include "settings/DiagnosticsForm.h"

#include "store/TypeHandles.h"
#include "ui_DiagnosticsForm.h"

#include <QTextBrowser>
#include <QTreeWidgetItem>

DiagnosticsForm* diagnosticsForm = nullptr;

namespace
{
const char* const g_logType = "log";
const char* const g_logWidgetType = "log_widget";
const char* const g_trackNodeType = "track_user_node";

QString OnlineText(const ItemPtr& i_user)
{
    return i_user.IsConnected("is_online") ? QStringLiteral("Online") : QStringLiteral("Offline");
}

QTreeWidgetItem* UserRow(const ItemPtr& i_user)
{
    ItemPtr l_node = i_user[g_trackNodeType];
    return l_node.IsNull() ? nullptr : l_node.AsPtr<QTreeWidgetItem>();
}

struct LogTypes
{
    Type* log;
    Type* logWidget;
};

const TypeHandle<LogTypes> c_logTypeNames[] = {
    {&LogTypes::log, g_logType},
    {&LogTypes::logWidget, g_logWidgetType},
};

// Declared by the first page; a page built later in the run finds them in place.
const LogTypes& Types()
{
    return HandlesOnFirstUse(c_logTypeNames);
}

// The item that records one of this page's widgets by address, looked up without creating it.
ItemPtr AddressItem(const char* ip_type, const void* ip_object)
{
    Type* lp_type = d.HasType(ip_type);
    return lp_type ? lp_type->HasItem(Value(ip_object)) : ItemPtr();
}
} // namespace

DiagnosticsForm::DiagnosticsForm(QWidget* ip_parent) : QWidget(ip_parent), mp_ui(new Ui::DiagnosticsForm)
{
    mp_ui->setupUi(this);
    diagnosticsForm = this;

    mp_ui->trackedUsersTree->setColumnCount(2);
    mp_ui->trackedUsersTree->setHeaderLabels({QStringLiteral("User"), QString()});
    mp_ui->trackedUsersTree->setColumnWidth(0, 300);
    mp_ui->trackedUsersTree->setColumnWidth(1, 100);
    mp_ui->trackedUsersTree->setSortingEnabled(false);
    mp_ui->tabWidget->setCurrentIndex(1);

    // Types cannot be declared twice; a page built again in the same run finds them in place.
    if (!d.HasType(g_logType))
    {
        Type* lp_log = d.NewType(g_logType, 0, false, true);
        lp_log->RelateToType(d.NewType(g_logWidgetType, 0, false, true), 0, 0, false);
    }
    Types().log->itemRemoved.Add(
        AddHandler(new EventHandler<DiagnosticsForm, ItemPtr>(this, &DiagnosticsForm::OnLogRemoved)));
    Types().logWidget->itemRemoved.Add(
        AddHandler(new EventHandler<DiagnosticsForm, ItemPtr>(this, &DiagnosticsForm::OnLogWidgetRemoved)));
    // Hidden until shown: lines wait rather than fill views nobody sees.
    m_lines.SetHeld(true);
    SetLogSink(this);
}

DiagnosticsForm::~DiagnosticsForm()
{
    // The store outlives the page: drop every record of this page's widgets, so that no later line or row
    // change (nor a page built later in the run) reaches a widget that is about to be freed.
    for (int l_tab = 0; l_tab < mp_ui->logTabWidget->count(); ++l_tab)
    {
        ItemPtr l_record = AddressItem(g_logWidgetType, mp_ui->logTabWidget->widget(l_tab));
        if (l_record.IsNotNull())
            l_record.Remove();
    }
    for (int l_row = 0; l_row < mp_ui->trackedUsersTree->topLevelItemCount(); ++l_row)
    {
        ItemPtr l_record = AddressItem(g_trackNodeType, mp_ui->trackedUsersTree->topLevelItem(l_row));
        if (l_record.IsNotNull())
            l_record.Remove();
    }
    if (diagnosticsForm == this)
        diagnosticsForm = nullptr;
    delete mp_ui;
}

void DiagnosticsForm::Init()
{
    WatchUserFlag("is_tracked", 2, &DiagnosticsForm::OnUserTracked);
    WatchUserFlag("is_tracked", 5, &DiagnosticsForm::OnUserUntracked);
    WatchUserFlag("is_online", 2, &DiagnosticsForm::OnUserOnline);
    WatchUserFlag("is_online", 5, &DiagnosticsForm::OnUserOffline);
    if (!d.HasType(g_trackNodeType))
        d.NewType(g_trackNodeType, 0, false, true)->RelateToType(d.GetType("user"), 0, 0, false);
}

void DiagnosticsForm::WatchUserFlag(const char* ip_flag, PathNodeRelation i_relation,
                                    void (DiagnosticsForm::*i_function)(ItemPtr))
{
    EventHandler<DiagnosticsForm, ItemPtr>* lp_handler =
        AddHandler(new EventHandler<DiagnosticsForm, ItemPtr>(this, i_function));
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, ip_flag, i_relation);
    d.AddPathEventHandler(lp_root, lp_handler);
}

void DiagnosticsForm::Log(const QString& i_category, int i_level, const QString& i_message, const ItemPtr&)
{
    const QString l_line = FormatLogLine(i_level, i_message);
    QTextBrowser* lp_view = m_views.value(i_category);
    if (!lp_view)
    {
        // The tab is found through the store, so a view another page (or a store emptied since) left behind
        // is never written into.
        const ItemPtr l_log = Types().log->GetItem(Value(i_category));
        const ItemPtr l_record = PartnerOf(l_log, Types().logWidget);
        if (l_record.IsNotNull())
            lp_view = l_record.AsPtr<QTextBrowser>();
        if (!lp_view)
        {
            lp_view = new QTextBrowser(this);
            lp_view->document()->setMaximumBlockCount(g_logViewLineBound);
            mp_ui->logTabWidget->addTab(lp_view, i_category);
            l_log += Types().logWidget->GetItem(Value(lp_view));
        }
        m_views.insert(i_category, lp_view);
        m_categories.insert(lp_view, i_category);
    }
    m_lines.Append(lp_view, l_line);
}

void DiagnosticsForm::OnLogRemoved(ItemPtr i_log)
{
    const auto l_view = m_views.constFind(i_log.AsString());
    if (l_view == m_views.constEnd())
        return;
    m_categories.remove(*l_view);
    m_views.erase(l_view);
}

void DiagnosticsForm::OnLogWidgetRemoved(ItemPtr i_record)
{
    const auto l_category = m_categories.constFind(i_record.AsPtr<QTextBrowser>());
    if (l_category == m_categories.constEnd())
        return;
    m_views.remove(*l_category);
    m_categories.erase(l_category);
}

void DiagnosticsForm::ShowPendingLines()
{
    m_lines.ShowPending();
}

void DiagnosticsForm::showEvent(QShowEvent* ip_event)
{
    // What was logged while the page was hidden is there before it paints.
    m_lines.SetHeld(false);
    m_lines.ShowPending();
    QWidget::showEvent(ip_event);
}

void DiagnosticsForm::hideEvent(QHideEvent* ip_event)
{
    // A window that closes shows what was logged up to its close when it opens again; what comes while it
    // is hidden waits for it to show. A transfer of thousands of files logs a line or two for each, and the
    // program mostly runs with another page in front.
    m_lines.ShowPending();
    m_lines.SetHeld(true);
    QWidget::hideEvent(ip_event);
}

void DiagnosticsForm::OnUserTracked(ItemPtr i_user)
{
    // A user listed already keeps its one row.
    QTreeWidgetItem* lp_row = UserRow(i_user);
    if (!lp_row)
    {
        lp_row = new QTreeWidgetItem(mp_ui->trackedUsersTree);
        lp_row->setText(0, i_user.AsString());
        i_user += d.GetType(g_trackNodeType)->GetItem(Value(lp_row));
    }
    lp_row->setText(1, OnlineText(i_user));
}

void DiagnosticsForm::OnUserUntracked(ItemPtr i_user)
{
    ItemPtr l_node = i_user[g_trackNodeType];
    if (l_node.IsNull())
        return;
    delete l_node.AsPtr<QTreeWidgetItem>();
    // The node would otherwise keep the freed row's address for the next status change to write into.
    l_node.Remove();
}

void DiagnosticsForm::OnUserOnline(ItemPtr i_user)
{
    if (QTreeWidgetItem* lp_row = UserRow(i_user))
        lp_row->setText(1, QStringLiteral("Online"));
}

void DiagnosticsForm::OnUserOffline(ItemPtr i_user)
{
    if (QTreeWidgetItem* lp_row = UserRow(i_user))
        lp_row->setText(1, QStringLiteral("Offline"));
}
