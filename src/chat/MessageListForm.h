// The list of private-message partners: one row per partner with the last message exchanged, the most
// recent partner on top, rebuilt from the saved messages after a restart. It only ever adds; it never
// removes a row or a message, and it reads the rows back from the store with `AsPtr`.
#pragma once

#include "store/DataSaver.h"
#include "store/ItemPtr.h"

#include <QString>
#include <QWidget>

#include <ctime>

class QTreeWidget;
class Server;

class MessageListForm : public QWidget, public DataLoadedEventHandler
{
    Q_OBJECT
public:
    explicit MessageListForm(QWidget* ip_parent = nullptr);
    ~MessageListForm() override;
    // Declares the message types; once per run, before the state file is loaded.
    void Init();
    // Follows the session's received and sent private messages; Init does it for `gp_server`.
    void ConnectSession(Server* ip_server);
    void DataLoaded() override;
    void AddMessageToList(ItemPtr i_message);

    QTreeWidget* List() const { return mp_list; }

public slots:
    void OnPrivateChat(QString i_user, QString i_chat, time_t i_time, bool i_spontaneous);
    void OnPrivateChatSent(QString i_user, QString i_chat);

private:
    void Record(const QString& i_user, const QString& i_chat, const QString& i_time,
                const char* ip_direction);

    QTreeWidget* mp_list = nullptr;
};
