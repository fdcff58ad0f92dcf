// The tab of one private conversation: the lines exchanged with one partner, an input line, and the
// partner's away and available changes as status lines. The main window creates and owns it; the tab never
// opens itself, and its store record ("user_chat_widget") lives exactly as long as the tab.
#pragma once

#include "chat/ChatConversation.h"
#include "store/Data.h"
#include "store/Limits.h"

#include <QPointer>
#include <QTabWidget>
#include <QUrl>
#include <QWidget>

#include <memory>

class QLineEdit;
class QTextBrowser;

class ChatForm : public QWidget, public DataHandler
{
    Q_OBJECT
public:
    ChatForm(QString i_user, QTabWidget* ip_tabs, QWidget* ip_parent = nullptr, ChatClock i_clock = {});
    ~ChatForm() override;

    // A line of the conversation (sender, text): shown, logged, and raised on the activity toolbar.
    void AddChat(QString i_user, QString i_chat);
    // A line that arrived at `i_when` while the partner had no tab; `i_log` false when it was logged then.
    void AddChat(const QString& i_user, const QString& i_chat, const QDateTime& i_when, bool i_log);
    void AddStatusMessage(QString i_text);
    void LogChat(QString i_line);
    void Focus();

    void OnUserAway(ItemPtr i_user);
    void OnUserAvailable(ItemPtr i_user);

    const QString& User() const { return m_user; }
    QTextBrowser* ChatView() const { return mp_chatView; }
    QLineEdit* ChatEdit() const { return mp_chatEdit; }

    // The dot its tab shows: ":/icons/online_dot_icon" while the user holds "is_online", otherwise
    // ":/icons/offline_dot_icon".
    static QString DotIcon(const QString& i_user);
    // The open tab of the partner, read back from its "user_chat_widget" record, or null.
    static ChatForm* Find(const QString& i_user);
    // The same for a user item (a null item has no tab).
    static ChatForm* Of(const ItemPtr& i_user);

public slots:
    void OnEnter();
    void CheckChatInactivity();
    void OnContextMenuRequested(QPoint i_point);
    void OnURLClicked(QUrl i_url);
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    void RaiseChatEvent(const QString& i_alert);

    QString m_user;
    QPointer<QTabWidget> mp_tabs;
    ItemPtr m_userItem;
    QTextBrowser* mp_chatView = nullptr;
    QLineEdit* mp_chatEdit = nullptr;
    std::unique_ptr<ChatConversation> mp_conversation;
};
