/*
 * Joins the widgets of a private chat tab to its ChatConversation, the user store, the toolbars
 * and the server session. Lines from either side go through AddChat into the conversation, which
 * shows and logs them and hands back an alert text for the activity toolbar. Typed lines start in
 * OnEnter, which shows them locally and then sends them. The constructor also links the form to
 * the partner's store item, which is how Find and Of reach it until the destructor removes that
 * record.
 */
#include "chat/ChatForm.h"

#include "chat/ChatLine.h"
#include "chat/ChatLog.h"
#include "chat/ChatLogForm.h"
#include "server/Server.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/EventToolBar.h"
#include "ui/UIFunctions.h"
#include "users/UserMenuOptions.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTextBrowser>
#include <QVBoxLayout>

ChatForm::ChatForm(QString i_user, QTabWidget* ip_tabs, QWidget* ip_parent, ChatClock i_clock)
    : QWidget(ip_parent), m_user(i_user), mp_tabs(ip_tabs)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ChatForm"));
    resize(567, 364);
    setWindowTitle(QStringLiteral("Form"));
    QHBoxLayout* lp_outer = new QHBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("horizontalLayout"));
    QVBoxLayout* lp_inner = new QVBoxLayout();
    lp_inner->setObjectName(QStringLiteral("verticalLayout"));
    lp_outer->addLayout(lp_inner);
    mp_chatView = new QTextBrowser(this);
    mp_chatView->setObjectName(QStringLiteral("chatView"));
    mp_chatView->setContextMenuPolicy(Qt::CustomContextMenu);
    // With link opening off, a click only emits anchorClicked; otherwise the browser would load
    // the target in place of the chat text.
    mp_chatView->setOpenExternalLinks(false);
    mp_chatView->setOpenLinks(false);
    lp_inner->addWidget(mp_chatView);
    mp_chatEdit = new QLineEdit(this);
    mp_chatEdit->setObjectName(QStringLiteral("chatEdit"));
    lp_inner->addWidget(mp_chatEdit);
    connect(mp_chatEdit, &QLineEdit::returnPressed, this, &ChatForm::OnEnter);
    connect(mp_chatView, &QTextBrowser::customContextMenuRequested, this, &ChatForm::OnContextMenuRequested);
    connect(mp_chatView, &QTextBrowser::anchorClicked, this, &ChatForm::OnURLClicked);

    // Needs the view built above, and must exist before the warning and away lines below, which go
    // straight into it.
    mp_conversation = std::make_unique<ChatConversation>(ChatLogKind::User, m_user, mp_chatView, i_clock);

    m_userItem = d.GetType("user")->GetItem(Value(m_user));
    m_userItem.Connect(d.GetType("user_chat_widget")->GetItem(Value(this)));

    RegisterWidgetForTabFocus(mp_chatEdit, 1);
    if (timerManager)
        connect(timerManager, &TimerManager::everyHalfMinute, this, &ChatForm::CheckChatInactivity);
    if (actionBar)
    {
        actionBar->RegisterWidget(this, QStringLiteral("user_chat"));
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ChatForm::OnActionTriggered);
    }

    // A warning already stored on the user item is shown as a line under the local username. It
    // takes the full AddChat path, so it can be logged and raise an event, but nothing is sent to
    // the server here.
    if (d.HasType("sent_empty_share_warning_message"))
    {
        const ItemPtr l_warning = m_userItem["sent_empty_share_warning_message"];
        if (l_warning.IsNotNull())
            AddChat(GetSetting("username"), l_warning.AsString());
    }

    PathNode* lp_away = new PathNode(m_userItem);
    new PathNode(lp_away, "is_away", 2);
    d.AddPathEventHandler(lp_away,
                          AddHandler(new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserAway)));
    PathNode* lp_back = new PathNode(m_userItem);
    new PathNode(lp_back, "is_away", 5);
    d.AddPathEventHandler(lp_back,
                          AddHandler(new EventHandler<ChatForm, ItemPtr>(this, &ChatForm::OnUserAvailable)));

    // Covers a partner who is already away when the tab opens.
    if (m_userItem.IsConnected("is_away"))
        AddStatusMessage(m_user + QStringLiteral(" is away."));
}

ChatForm::~ChatForm()
{
    // Handlers go first, so that no store change, the record's own removal included, calls into a
    // half-destroyed form. HasItem looks the record up without creating one.
    RemoveDataHandlers();
    const ItemPtr l_record = d.GetType("user_chat_widget")->HasItem(Value(this));
    if (l_record.IsNotNull())
        l_record.Remove();
}

ChatForm* ChatForm::Find(const QString& i_user)
{
    return Of(d.GetType("user")->HasItem(Value(i_user)));
}

ChatForm* ChatForm::Of(const ItemPtr& i_user)
{
    return i_user["user_chat_widget"].AsPtr<ChatForm>();
}

QString ChatForm::DotIcon(const QString& i_user)
{
    // A name the store does not hold gets the offline dot, and asking adds no item for it.
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
    return l_user.IsNotNull() && l_user.IsConnected("is_online") ? QStringLiteral(":/icons/online_dot_icon")
                                                                 : QStringLiteral(":/icons/offline_dot_icon");
}

void ChatForm::AddChat(QString i_user, QString i_chat)
{
    RaiseChatEvent(mp_conversation->AddChat(i_user, i_chat));
}

void ChatForm::AddChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when, bool i_log)
{
    RaiseChatEvent(mp_conversation->AddChat(i_user, i_chat, i_when, i_log));
}

// The event is filed under the input widget, the same key showEvent uses to take it off again.
void ChatForm::RaiseChatEvent(const QString& i_alert)
{
    // Action lines raise no event.
    if (!i_alert.isEmpty() && eventToolBar)
        eventToolBar->AddEvent(m_user, QStringLiteral(":/icons/chat_icon"), mp_chatEdit, i_alert);
}

void ChatForm::AddStatusMessage(QString i_text)
{
    mp_conversation->AddStatusMessage(i_text);
}

void ChatForm::LogChat(QString i_line)
{
    mp_conversation->LogChat(i_line);
}

void ChatForm::CheckChatInactivity()
{
    // A period closes on the first tick at least 300,000 ms after the last ordinary line. With a
    // line at 12:00:10, a tick at 12:05:00 sees 290 s and leaves it open; the one at 12:05:30 sees
    // 320 s and closes it.
    mp_conversation->CheckChatInactivity();
}

void ChatForm::Focus()
{
    FocusWidget(mp_chatEdit);
}

void ChatForm::OnUserAway(ItemPtr)
{
    AddStatusMessage(m_user + QStringLiteral(" is away."));
}

void ChatForm::OnUserAvailable(ItemPtr)
{
    AddStatusMessage(m_user + QStringLiteral(" is available."));
}

void ChatForm::OnEnter()
{
    const QString l_text = mp_chatEdit->text();
    if (l_text.isEmpty())
        return;
    // The session drops whatever is sent while it is not logged in; the line stays in the input to be sent
    // again, and is neither shown nor logged as said.
    if (!gp_server || !gp_server->IsConnected())
    {
        AddStatusMessage(ChatNotSentText());
        return;
    }
    AddChat(GetSetting("username"), l_text);
    // The session puts blanks in place of line breaks in what it sends; the line shown keeps them.
    gp_server->SendPrivateChat(m_user, l_text);
    mp_chatEdit->clear();
}

void ChatForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    // The tool bar's signal reaches each open chat tab, so a tab answers only when it is the
    // widget named.
    if (ip_widget != this || i_action != QStringLiteral("user_chat_log"))
        return;
    OpenChatLogForm(ChatLogKind::User, m_user, mp_tabs, this);
}

void ChatForm::OnContextMenuRequested(QPoint i_point)
{
    // exec blocks until the menu closes, so the menu and its options can live on the stack. The
    // point is in viewport coordinates, hence the mapping through the viewport.
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, m_user);
    l_menu.exec(mp_chatView->viewport()->mapToGlobal(i_point));
}

void ChatForm::OnURLClicked(QUrl i_url)
{
    Desktop::Urls().OpenUrl(i_url);
}

void ChatForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar)
        eventToolBar->RemoveEvent(mp_chatEdit);
}
