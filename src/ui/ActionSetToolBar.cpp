/*
 * Shows the toolbar buttons of whichever registered widget holds the focus, and reports a click
 * with that widget and the action's id. Sets, actions, registrations, key pairs, caption overrides
 * and hidden marks are records in the item store, reached mostly through actionSetTypes. Callers
 * register a widget for a set before giving it keys or captions. A focus change finds the nearest
 * registered ancestor and ChangeSet() rebuilds the bar for it; a click then fills the active keys
 * from the selected row before the signal goes out.
 */
#include "ui/ActionSetToolBar.h"

#include "store/Settings.h"
#include "store/TypeHandles.h"
#include "ui/ShowIsOver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

ActionSetToolBar* actionBar = nullptr;

namespace
{
// Looked up once where the toolbar declares them, instead of by name on every use.
struct ActionSetTypes
{
    Type* actionColumn = nullptr;
    Type* actionKey = nullptr;
    Type* actionKeyColumnPair = nullptr;
    Type* actionKeyValuePair = nullptr;
    Type* actionValue = nullptr;
    Type* activeActionKey = nullptr;
    Type* activeActionValue = nullptr;
    Type* toolbarAction = nullptr;
    Type* toolbarActionIcon = nullptr;
    Type* toolbarActionId = nullptr;
    Type* toolbarActionObject = nullptr;
    Type* toolbarActionOrder = nullptr;
    Type* toolbarActionSet = nullptr;
    Type* toolbarActionText = nullptr;
    Type* toolbarActionWidget = nullptr;
    Type* widgetActionCaption = nullptr;
    Type* widgetActionHidden = nullptr;
    Type* widgetActionText = nullptr;
} actionSetTypes;

// Pairs each handle with the name of its type. The spelling has to match the NewType() call in the
// constructor, and a further handle needs the member, a row here and that call. The type
// needs_list_selection has no row and is used by name instead.
const TypeHandle<ActionSetTypes> c_actionSetTypeNames[] = {
    {&ActionSetTypes::actionColumn, "action_column"},
    {&ActionSetTypes::actionKey, "action_key"},
    {&ActionSetTypes::actionKeyColumnPair, "action_key_column_pair"},
    {&ActionSetTypes::actionKeyValuePair, "action_key_value_pair"},
    {&ActionSetTypes::actionValue, "action_value"},
    {&ActionSetTypes::activeActionKey, "active_action_key"},
    {&ActionSetTypes::activeActionValue, "active_action_value"},
    {&ActionSetTypes::toolbarAction, "toolbar_action"},
    {&ActionSetTypes::toolbarActionIcon, "toolbar_action_icon"},
    {&ActionSetTypes::toolbarActionId, "toolbar_action_id"},
    {&ActionSetTypes::toolbarActionObject, "toolbar_action_object"},
    {&ActionSetTypes::toolbarActionOrder, "toolbar_action_order"},
    {&ActionSetTypes::toolbarActionSet, "toolbar_action_set"},
    {&ActionSetTypes::toolbarActionText, "toolbar_action_text"},
    {&ActionSetTypes::toolbarActionWidget, "toolbar_action_widget"},
    {&ActionSetTypes::widgetActionCaption, "widget_action_caption"},
    {&ActionSetTypes::widgetActionHidden, "widget_action_hidden"},
    {&ActionSetTypes::widgetActionText, "widget_action_text"},
};
} // namespace

ActionSetToolBar::ActionSetToolBar(QWidget* ip_parent) : QToolBar(ip_parent)
{
    actionBar = this;
    connect(qApp, &QApplication::focusChanged, this, &ActionSetToolBar::OnApplicationFocusChanged);

    Type* lp_set = d.NewType("toolbar_action_set", 0, false, true);
    Type* lp_action = d.NewType("toolbar_action", 0, true, true);
    Type* lp_id = d.NewType("toolbar_action_id", 0, false, true);
    Type* lp_order = d.NewType("toolbar_action_order", 2, false, true);
    Type* lp_icon = d.NewType("toolbar_action_icon", 2, false, true);
    Type* lp_text = d.NewType("toolbar_action_text", 2, false, true);
    Type* lp_needsSelection = d.NewType("needs_list_selection", 2, true, true);
    Type* lp_widget = d.NewType("toolbar_action_widget", 0, false, true);
    Type* lp_keyValuePair = d.NewType("action_key_value_pair", 0, true, true);
    Type* lp_keyColumnPair = d.NewType("action_key_column_pair", 0, true, true);
    Type* lp_key = d.NewType("action_key", 1, false, true);
    Type* lp_value = d.NewType("action_value", 2, false, true);
    Type* lp_column = d.NewType("action_column", 2, false, true);
    Type* lp_activeKey = d.NewType("active_action_key", 0, false, true);
    Type* lp_activeValue = d.NewType("active_action_value", 2, false, true);
    Type* lp_widgetText = d.NewType("widget_action_text", 2, false, true);
    // One caption override of one (widget, action id). The caption text items are shared by their text, so
    // the pair has to live in a record of its own: tying the shared text to widgets and ids directly would
    // let an override of one pair apply to another and let replacing one caption drop another.
    Type* lp_caption = d.NewType("widget_action_caption", 0, true, true);
    Type* lp_hidden = d.NewType("widget_action_hidden", 2, true, true);
    Type* lp_object = d.NewType("toolbar_action_object", 1, false, true);

    lp_set->RelateToType(lp_action, 0, 1, false);
    lp_action->RelateToType(lp_id, 1, 0, false);
    lp_action->RelateToType(lp_order, 1, 0, false);
    lp_action->RelateToType(lp_icon, 1, 0, false);
    lp_action->RelateToType(lp_text, 1, 0, false);
    lp_action->RelateToType(lp_needsSelection, 1, 0, false);
    lp_set->RelateToType(lp_widget, 0, 1, false);
    // Key items are fetched by their text and so are shared between widgets. The pair record keeps
    // the value or column for one widget, which lets two widgets use the same key with different
    // values.
    lp_keyValuePair->RelateToType(lp_widget, 1, 0, false);
    lp_keyValuePair->RelateToType(lp_key, 1, 0, false);
    lp_keyValuePair->RelateToType(lp_value, 1, 0, false);
    lp_keyColumnPair->RelateToType(lp_widget, 1, 0, false);
    lp_keyColumnPair->RelateToType(lp_key, 1, 0, false);
    lp_keyColumnPair->RelateToType(lp_column, 1, 0, false);
    lp_activeKey->RelateToType(lp_activeValue, 1, 0, false);
    lp_caption->RelateToType(lp_widget, 1, 0, false);
    lp_caption->RelateToType(lp_id, 1, 0, false);
    lp_caption->RelateToType(lp_widgetText, 1, 0, false);
    lp_hidden->RelateToType(lp_widget, 1, 0, false);
    lp_hidden->RelateToType(lp_id, 1, 0, false);
    lp_action->RelateToType(lp_object, 0, 0, false);
    // Has to follow the NewType() calls above, whose types these handles stand for; the other
    // methods use the handles unchecked.
    HandOutTypes(actionSetTypes, c_actionSetTypeNames);

    // Only the support button is laid out here. The status button first appears when a set is
    // shown or the bar is cleared.
    AddSupportQuorvaneButton();
}

ActionSetToolBar::~ActionSetToolBar()
{
    // A later toolbar may have taken over the pointer, and the end of an older one must not clear
    // it.
    if (actionBar == this)
        actionBar = nullptr;
}

void ActionSetToolBar::Init(QObject* ip_session)
{
    // The string form is matched at run time, so this class need not know the session's type, but
    // a changed signature on either side shows up only as a warning when the program runs.
    if (ip_session)
        connect(ip_session, SIGNAL(ReceivedOwnPrivilegesStatus(int)), this,
                SLOT(OnReceivedOwnPrivilegesStatus(int)));
    // Raised with or without a session; until then focus changes are ignored.
    m_initialised = true;
}

// ---- declaring sets and registering widgets ---------------------------------------------------------------

void ActionSetToolBar::AddSetAction(const QString& i_set, const QString& i_actionId, const QString& i_caption,
                                    const QString& i_icon, bool i_needsListSelection)
{
    ItemPtr l_action = actionSetTypes.toolbarAction->NewItem();
    l_action += actionSetTypes.toolbarActionSet->GetItem(Value(i_set));
    l_action += actionSetTypes.toolbarActionId->GetItem(Value(i_actionId));
    l_action += actionSetTypes.toolbarActionIcon->GetItem(Value(i_icon));
    l_action += actionSetTypes.toolbarActionText->GetItem(Value(i_caption));
    // One counter runs through all sets, so the numbers within a set may have gaps; only their
    // order counts when ChangeSet() sorts. Two actions of one set with another set's action added
    // between them could get 4 and 6.
    l_action +=
        actionSetTypes.toolbarActionOrder->GetItem(Value(static_cast<unsigned long long>(m_orderCounter)));
    ++m_orderCounter;
    if (i_needsListSelection)
        l_action.NewItem("needs_list_selection");
}

// Finds the record without making one, so null tells that the widget is not registered. The focus
// walk asks this of one ancestor after another and must not register them by asking.
ItemPtr ActionSetToolBar::Registration(const QWidget* ip_widget)
{
    if (!ip_widget)
        return ItemPtr();
    return actionSetTypes.toolbarActionWidget->HasItem(Value(ip_widget));
}

void ActionSetToolBar::RegisterWidget(QWidget* ip_widget, const QString& i_set)
{
    if (!ip_widget)
        return;
    // The cast gives the key the same const pointer type that Registration() looks up.
    ItemPtr l_registration =
        actionSetTypes.toolbarActionWidget->GetItem(Value(static_cast<const QWidget*>(ip_widget)));
    l_registration += actionSetTypes.toolbarActionSet->GetItem(Value(i_set));
    // Registering the same widget again must not make the slot run twice when the widget goes.
    connect(ip_widget, &QObject::destroyed, this, &ActionSetToolBar::OnWidgetDestroyed, Qt::UniqueConnection);
}

void ActionSetToolBar::UnregisterWidget(QWidget* ip_widget)
{
    if (!ip_widget || Registration(ip_widget).IsNull())
        return;
    // As if it were gone already: its actions leave the bar too when it is the one they act for.
    OnWidgetDestroyed(ip_widget);
}

void ActionSetToolBar::RemovePairsWithKey(const ItemPtr& i_registration, const char* ip_pairType,
                                          const QString& i_key)
{
    // Matches are gathered first and removed after the loop, so the pairs being walked stay
    // unchanged meanwhile.
    ItemSet l_replaced;
    for (const ItemPtr& l_pair : i_registration.GetItems(ip_pairType))
        if (PartnerOf(l_pair, actionSetTypes.actionKey).AsString() == i_key)
            l_replaced.insert(l_pair);
    l_replaced.Remove();
}

void ActionSetToolBar::AddWidgetKey(QWidget* ip_widget, const QString& i_key, const QString& i_value)
{
    ItemPtr l_registration = Registration(ip_widget);
    if (l_registration.IsNull())
        return;
    // One value per key and widget: the latest call wins, whatever order the store keeps the pairs in.
    RemovePairsWithKey(l_registration, "action_key_value_pair", i_key);
    ItemPtr l_pair = actionSetTypes.actionKeyValuePair->NewItem();
    l_pair += actionSetTypes.actionKey->GetItem(Value(i_key));
    l_pair += actionSetTypes.actionValue->GetItem(Value(i_value));
    l_pair += l_registration;
}

// Works like AddWidgetKey(), but the pair holds a column number whose text is read from the
// selected row at a click, while a fixed value is taken over at a focus change. The column is not
// checked here; OnActionTriggered() does that.
void ActionSetToolBar::AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column)
{
    ItemPtr l_registration = Registration(ip_widget);
    if (l_registration.IsNull())
        return;
    RemovePairsWithKey(l_registration, "action_key_column_pair", i_key);
    ItemPtr l_pair = actionSetTypes.actionKeyColumnPair->NewItem();
    l_pair += actionSetTypes.actionKey->GetItem(Value(i_key));
    l_pair += actionSetTypes.actionColumn->GetItem(Value(i_column));
    l_pair += l_registration;
}

ItemPtr ActionSetToolBar::CaptionOverride(const ItemPtr& i_registration, const ItemPtr& i_id)
{
    // Both ends are needed: a query with one null end would find the overrides of every widget or id.
    if (i_registration.IsNull() || i_id.IsNull())
        return ItemPtr();
    return d.GetItem(i_registration, i_id, actionSetTypes.widgetActionCaption);
}

// The record carries no value: that it exists for this widget and id is what hides the action.
ItemPtr ActionSetToolBar::HiddenMark(const ItemPtr& i_registration, const ItemPtr& i_id)
{
    if (i_registration.IsNull() || i_id.IsNull())
        return ItemPtr();
    return d.GetItem(i_registration, i_id, actionSetTypes.widgetActionHidden);
}

// Walks from each button's record to its action and on to that action's id. The result is a list
// because several actions may carry the same id.
QList<QAction*> ActionSetToolBar::ShownActions(const ItemPtr& i_id) const
{
    QList<QAction*> l_actions;
    for (const ItemPtr& l_object : actionSetTypes.toolbarActionObject->GetItems())
        if (PartnerOf(PartnerOf(l_object, actionSetTypes.toolbarAction), actionSetTypes.toolbarActionId) == i_id)
            l_actions.append(l_object.AsPtr<QAction>());
    return l_actions;
}

void ActionSetToolBar::SetWidgetActionText(QWidget* ip_widget, const QString& i_actionId,
                                           const QString& i_caption)
{
    ItemPtr l_registration = Registration(ip_widget);
    // Looked up, not created: an id unknown to the store is ignored, so a set's actions have to be
    // added before their captions are overridden.
    ItemPtr l_id = actionSetTypes.toolbarActionId->HasItem(Value(i_actionId));
    if (l_registration.IsNull() || l_id.IsNull())
        return;
    ItemPtr l_override = CaptionOverride(l_registration, l_id);
    if (l_override.IsNull())
    {
        l_override = actionSetTypes.widgetActionCaption->NewItem();
        l_override += l_registration;
        l_override += l_id;
    }
    // The old text is fetched before the new one is tied on, and removed only if nothing uses it
    // any more. Setting the same caption again finds the same shared item, which is still tied to
    // the override and so stays.
    ItemPtr l_oldText = l_override["widget_action_text"];
    l_override += actionSetTypes.widgetActionText->GetItem(Value(i_caption));
    if (l_oldText.IsNotNull() && l_oldText.IsDisconnectedFromAll())
        l_oldText.Remove();

    // Only the widget the bar acts for has buttons to change now; another widget gets its caption
    // when ChangeSet() builds the bar for it.
    if (ip_widget == mp_ownerWidget)
        for (QAction* lp_action : ShownActions(l_id))
            lp_action->setText(i_caption);
}

void ActionSetToolBar::SetWidgetActionHidden(QWidget* ip_widget, const QString& i_actionId, bool i_hidden)
{
    ItemPtr l_registration = Registration(ip_widget);
    ItemPtr l_id = actionSetTypes.toolbarActionId->HasItem(Value(i_actionId));
    if (l_registration.IsNull() || l_id.IsNull())
        return;
    ItemPtr l_mark = HiddenMark(l_registration, l_id);
    // A mark is made only when missing and removed only when present, so repeating a call changes
    // nothing and leaves at most one mark per widget and id.
    if (l_mark.IsNull() && i_hidden)
    {
        l_mark = actionSetTypes.widgetActionHidden->NewItem();
        l_mark += l_registration;
        l_mark += l_id;
        if (ip_widget == mp_ownerWidget)
            for (QAction* lp_action : ShownActions(l_id))
                lp_action->setVisible(false);
    }
    else if (l_mark.IsNotNull() && !i_hidden)
    {
        // Buttons on display keep their visibility until the set is shown again.
        l_mark.Remove();
    }
}

// Gives the value last stored for the key, by a focus change for fixed values or by a click for
// columns. The active keys belong to the whole bar and are not kept per widget.
QString ActionSetToolBar::GetKey(const QString& i_key) const
{
    return actionSetTypes.activeActionKey->HasItem(Value(i_key))["active_action_value"].AsString();
}

void ActionSetToolBar::Withdraw(const ItemPtr& i_registration)
{
    if (i_registration.IsNull())
        return;
    // The pairs, overrides and marks are roots or would outlive the registration's address otherwise; a
    // widget created later at the same address must start with nothing.
    ItemSet l_attached = i_registration.GetItems("action_key_value_pair");
    // All four kinds are gathered through the registration, so it has to be the last to go. A
    // further kind of record tied to a registration must be added here too.
    l_attached.Add(i_registration.GetItems("action_key_column_pair"));
    l_attached.Add(i_registration.GetItems("widget_action_caption"));
    l_attached.Add(i_registration.GetItems("widget_action_hidden"));
    l_attached.Remove();
    i_registration.Remove();
}

// ---- following the focus --------------------------------------------------------------------------------

void ActionSetToolBar::OnApplicationFocusChanged(QWidget*, QWidget* ip_widget)
{
    // With a null widget nothing in the application holds the focus, and the bar stays as it is.
    // The guard drops focus changes raised while the bar is being rebuilt; both ways out below
    // must release it, or the bar would stop following the focus.
    if (!m_initialised || g_showIsOver || m_focusGuard || !ip_widget)
        return;
    m_focusGuard = true;

    // A tab widget, or its tab bar, stands for its current page, through any depth of nesting.
    QWidget* lp_widget = ip_widget;
    // Ends at the first widget that is neither a tab widget nor the bar of one, or at a tab widget
    // without pages. With the focus on an outer tab bar whose page is itself a tab widget, it goes
    // to that inner widget and on to its current page.
    for (;;)
    {
        QTabWidget* lp_tabs = qobject_cast<QTabWidget*>(lp_widget);
        if (!lp_tabs && qobject_cast<QTabBar*>(lp_widget))
            lp_tabs = qobject_cast<QTabWidget*>(lp_widget->parentWidget());
        if (!lp_tabs || !lp_tabs->currentWidget())
            break;
        lp_widget = lp_tabs->currentWidget();
    }

    mp_selectionTree = nullptr;
    // Walks up from the focused widget to the nearest registered one. The first tree met on the
    // way, which may be that widget itself, supplies the selection at a click; a tree above the
    // registered widget is not reached.
    for (QWidget* lp_walk = lp_widget; lp_walk; lp_walk = lp_walk->parentWidget())
    {
        if (!mp_selectionTree)
            if (QTreeWidget* lp_tree = qobject_cast<QTreeWidget*>(lp_walk))
                mp_selectionTree = lp_tree;
        ItemPtr l_registration = Registration(lp_walk);
        if (l_registration.IsNull())
            continue;
        ChangeSet(lp_walk, l_registration["toolbar_action_set"].AsString());
        // Fixed keys are resolved on every focus change inside the owner, even without a rebuild.
        ItemSet l_pairs;
        l_registration.GetItems(actionSetTypes.actionKeyValuePair, l_pairs);
        for (const ItemPtr& l_pair : l_pairs)
            actionSetTypes.activeActionKey->GetItem(PartnerOf(l_pair, actionSetTypes.actionKey).AsStdString()) +=
                actionSetTypes.activeActionValue->GetItem(
                    PartnerOf(l_pair, actionSetTypes.actionValue).AsStdString());
        m_focusGuard = false;
        return;
    }

    Clear();
    AddSupportQuorvaneButton();
    m_focusGuard = false;
}

void ActionSetToolBar::ChangeSet(QWidget* ip_widget, const QString& i_set)
{
    // Moving about inside the same owner keeps the buttons. The owner is compared as well as the
    // set because two widgets with one set can differ in captions and hidden actions.
    if (i_set == m_currentSet && ip_widget && ip_widget == mp_ownerWidget)
        return;
    m_currentSet = i_set;
    mp_ownerWidget = ip_widget;
    // The bare address is kept beside the widget pointer because OnWidgetDestroyed() has just an
    // address to compare.
    mp_ownerAddress = ip_widget;
    ClearAndDeleteActions();

    ItemPtr l_registration = Registration(ip_widget);
    ItemPtr l_set = actionSetTypes.toolbarActionSet->GetItem(Value(i_set));
    // Sorted as numbers, since as text 10 would come before 9.
    for (const ItemPtr& l_action :
         l_set.GetItems("toolbar_action").SortNumericBy("toolbar_action_order", true))
    {
        ItemPtr l_id = PartnerOf(l_action, actionSetTypes.toolbarActionId);
        QString l_caption = PartnerOf(l_action, actionSetTypes.toolbarActionText).AsString();
        ItemPtr l_override = CaptionOverride(l_registration, l_id);
        if (l_override.IsNotNull())
            l_caption = PartnerOf(l_override, actionSetTypes.widgetActionText).AsString();
        QAction* lp_button =
            addAction(QIcon(PartnerOf(l_action, actionSetTypes.toolbarActionIcon).AsString()), l_caption);
        if (HiddenMark(l_registration, l_id).IsNotNull())
            lp_button->setVisible(false);
        connect(lp_button, &QAction::triggered, this, &ActionSetToolBar::OnActionTriggered);
        // Ties the button to its action under the button's address; OnActionTriggered() and
        // ShownActions() find their way back through this.
        actionSetTypes.toolbarActionObject->GetItem(Value(lp_button)) += l_action;
    }

    AddSupportQuorvaneButton();
}

void ActionSetToolBar::Clear()
{
    // With the name forgotten, ChangeSet() sees a difference and rebuilds when the focus returns
    // to the same owner and its named set.
    m_currentSet.clear();
    ClearAndDeleteActions();
}

void ActionSetToolBar::ClearAndDeleteActions()
{
    // Deleted only once control is back in the event loop: the button being clicked may be among them.
    const QList<QAction*> l_actions = actions();
    // The list also holds the actions that addWidget() makes, so the status button, spacer and
    // support button go too and have to be laid out again. It is a copy, which removeAction() does
    // not disturb.
    for (QAction* lp_action : l_actions)
    {
        removeAction(lp_action);
        lp_action->deleteLater();
    }
    // The links go at once while the buttons still wait for deletion: a late click then finds no
    // action, and a new button at a reused address inherits none.
    actionSetTypes.toolbarActionObject->GetItems().Remove();
    LayOutStatusButton();
}

// ---- reporting a click ----------------------------------------------------------------------------------

void ActionSetToolBar::OnActionTriggered(bool)
{
    QAction* lp_button = qobject_cast<QAction*>(sender());
    if (!lp_button)
        return;
    ItemPtr l_action = actionSetTypes.toolbarActionObject->HasItem(Value(lp_button))["toolbar_action"];
    if (l_action.IsNull() || !mp_ownerWidget)
        return;

    if (mp_selectionTree)
    {
        const QList<QTreeWidgetItem*> l_selected = mp_selectionTree->selectedItems();
        if (l_selected.isEmpty())
        {
            if (l_action.IsConnected("needs_list_selection"))
                return;
        }
        else
        {
            // With several rows selected, only the first in the list supplies the texts.
            QTreeWidgetItem* lp_row = l_selected.first();
            ItemSet l_pairs;
            Registration(mp_ownerWidget).GetItems(actionSetTypes.actionKeyColumnPair, l_pairs);
            for (const ItemPtr& l_pair : l_pairs)
            {
                // A column outside the row gives an empty text: with 3 columns, 0 to 2 are read,
                // while -1 and 3 come out empty.
                const int l_column = PartnerOf(l_pair, actionSetTypes.actionColumn).AsInt();
                const QString l_text =
                    l_column >= 0 && l_column < lp_row->columnCount() ? lp_row->text(l_column) : QString();
                actionSetTypes.activeActionKey->GetItem(PartnerOf(l_pair, actionSetTypes.actionKey).AsStdString()) +=
                    actionSetTypes.activeActionValue->GetItem(Value(l_text));
            }
        }
    }

    // Sent last, so that a directly connected receiver can read this click's values through
    // GetKey().
    emit ActionTriggered(mp_ownerWidget, l_action["toolbar_action_id"].AsString());
}

// Serves both the destroyed signal and UnregisterWidget(), where the widget is still alive. The
// registration is withdrawn even when the show is over; only the rebuild is skipped then.
void ActionSetToolBar::OnWidgetDestroyed(QObject* ip_widget)
{
    // Only the address is used: the widget part of the object is already gone. Registrations are keyed by
    // the QWidget address, which is the QObject address (QObject is QWidget's first base).
    Withdraw(actionSetTypes.toolbarActionWidget->HasItem(Value(static_cast<const void*>(ip_widget))));
    if (g_showIsOver)
        return;
    if (ip_widget && static_cast<const void*>(ip_widget) == mp_ownerAddress)
    {
        mp_ownerAddress = nullptr;
        Clear();
        AddSupportQuorvaneButton();
    }
}

// ---- the status button and the privileges group -----------------------------------------------------------

void ActionSetToolBar::LayOutStatusButton()
{
    // Any status other than exactly "available" counts as away, and so does the time before the
    // settings are declared.
    const bool l_available =
        d.HasType("global") && GetSetting("availability_status") == QLatin1String("available");
    QPushButton* lp_button = new QPushButton(
        QIcon(l_available ? QStringLiteral(":/icons/online_icon") : QStringLiteral(":/icons/away_icon")),
        l_available ? tr("Available") : tr("Away"));
    // If a click here took the focus, the focus change could lead to no registered widget and
    // clear the set on show.
    lp_button->setFocusPolicy(Qt::NoFocus);
    addWidget(lp_button);
    addWidget(new QLabel(QStringLiteral(" ")));
    connect(lp_button, &QPushButton::clicked, this, &ActionSetToolBar::OnStatusButtonClicked);
    mp_statusButton = lp_button;
}

QString ActionSetToolBar::PrivilegesCaption(int i_seconds)
{
    if (i_seconds <= 0)
        return QStringLiteral("Support Quorvane!");
    // Rounded to the nearest whole day, halves up; 64 bits so the largest count cannot overflow.
    const qint64 l_days = (static_cast<qint64>(i_seconds) + 43200) / 86400;
    // 129600 seconds, a day and a half, give 172800 / 86400 = 2 days; one second less gives 1.
    return QStringLiteral("%1 Days Left").arg(l_days);
}

void ActionSetToolBar::AddSupportQuorvaneButton()
{
    // The expanding spacer pushes the button to the far end, so this has to be called after the
    // set's actions are added.
    addAction(QString());
    QWidget* lp_spacer = new QWidget;
    lp_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addWidget(lp_spacer);
    // Before start-up declares the settings there is nothing to read: the first button always invites.
    const int l_seconds = d.HasType("global") ? GetSettingInt("privileges_time_left") : 0;
    QPushButton* lp_button = new QPushButton(PrivilegesCaption(l_seconds));
    lp_button->setFocusPolicy(Qt::NoFocus);
    addWidget(lp_button);
    connect(lp_button, &QPushButton::clicked, this, &ActionSetToolBar::OnSupportQuorvaneButtonClicked);
    mp_privilegesButton = lp_button;
}

void ActionSetToolBar::OnReceivedOwnPrivilegesStatus(int i_seconds)
{
    // Changes only the button on display and stores nothing: the next layout takes its caption
    // from the privileges_time_left setting.
    if (mp_privilegesButton)
        mp_privilegesButton->setText(PrivilegesCaption(i_seconds));
}
