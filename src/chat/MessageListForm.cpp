/*
 * Turns each private message into a store item linked to its user, time, text and direction, then
 * shows it in that partner's row. Live messages arrive as session signals and go through Record;
 * saved ones come through DataLoaded; both end in AddMessageToList. A row's address is kept in the
 * store under its user, so the next message finds the row there. Init has to run before messages
 * can be recorded.
 */
#include "chat/MessageListForm.h"

#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/Settings.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>

MessageListForm::MessageListForm(QWidget* ip_parent) : QWidget(ip_parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MessageListForm"));
    resize(624, 421);
    setWindowTitle(QStringLiteral("Form"));
    QHBoxLayout* lp_layout = new QHBoxLayout(this);
    lp_layout->setObjectName(QStringLiteral("horizontalLayout"));
    mp_list = new QTreeWidget(this);
    mp_list->setObjectName(QStringLiteral("messageList"));
    lp_layout->addWidget(mp_list);
    // Column 0 holds the time, 1 the partner, 2 the last line; AddMessageToList writes by these
    // numbers.
    mp_list->setColumnCount(3);
    mp_list->setHeaderLabels({QString(), QStringLiteral("User"), QString()});
    mp_list->setColumnWidth(0, 150);
    mp_list->setColumnWidth(1, 200);
    mp_list->header()->setStretchLastSection(true);
    mp_list->header()->setSectionsMovable(false);
}

// Runs before QWidget destroys its children, so the rows still exist while their records go. The
// HasType check covers a form whose Init never ran.
MessageListForm::~MessageListForm()
{
    // The records hold the addresses of rows that die with the list; a later list must not find them.
    if (d.HasType("message_list_node"))
        d.GetType("message_list_node")->RemoveAllItems();
}

void MessageListForm::Init()
{
    Type* lp_message = d.NewType("private_message", 0, true, true);
    Type* lp_time = d.NewType("private_message_time", 2, false, true);
    Type* lp_text = d.NewType("private_message_text", 2, false, true);
    Type* lp_direction = d.NewType("private_message_direction", 2, false, true);
    Type* lp_node = d.NewType("message_list_node", 0, false, true);
    // Fetched, not declared: "user" must already exist when Init runs.
    Type* lp_user = d.GetType("user");
    lp_message->RelateToType(lp_time, 1, 0, false);
    lp_message->RelateToType(lp_text, 1, 0, false);
    lp_message->RelateToType(lp_direction, 1, 0, false);
    lp_message->RelateToType(lp_user, 1, 0, false);
    lp_user->RelateToType(lp_node, 0, 0, false);
    if (dataSaver)
    {
        // "message_list_node" is left out of the saved types: its values are addresses,
        // meaningless in another run.
        dataSaver->AddSavedType("private_message");
        dataSaver->AddSavedByConnectionType("private_message_time", "private_message");
        dataSaver->AddSavedByConnectionType("private_message_text", "private_message");
        dataSaver->AddSavedType("private_message_direction");
        dataSaver->AddSavedByConnectionType("user", "private_message");
        dataSaver->AddDataLoadedEventHandler(this);
    }
    ConnectSession(gp_server);
}

// Call once per session object: a second call would connect the signals again and record each
// message twice. Null is ignored.
void MessageListForm::ConnectSession(Server* ip_server)
{
    if (!ip_server)
        return;
    connect(ip_server, &Server::PrivateChat, this, &MessageListForm::OnPrivateChat);
    connect(ip_server, &Server::PrivateChatSent, this, &MessageListForm::OnPrivateChatSent);
}

void MessageListForm::OnPrivateChat(QString i_user, QString i_chat, time_t i_time, bool)
{
    Record(i_user, i_chat, QString::number(static_cast<qint64>(i_time)), "from");
}

void MessageListForm::OnPrivateChatSent(QString i_user, QString i_chat)
{
    // The sent signal carries no time, so the local clock supplies it, in seconds since the epoch.
    Record(i_user, i_chat, QString::number(static_cast<quint64>(Now().toSecsSinceEpoch())), "to");
}

void MessageListForm::Record(const QString& i_user, const QString& i_chat, const QString& i_time,
                             const char* ip_direction)
{
    const ItemPtr l_message = d.GetType("private_message")->NewItem();
    l_message.Connect(d.GetType("user")->GetItem(Value(i_user)));
    l_message.Connect(d.GetType("private_message_time")->GetItem(Value(i_time)));
    l_message.Connect(d.GetType("private_message_text")->GetItem(Value(i_chat)));
    l_message.Connect(d.GetType("private_message_direction")->GetItem(Value(ip_direction)));
    // Comes last because the row is filled from the connections made above.
    AddMessageToList(l_message);
}

void MessageListForm::AddMessageToList(ItemPtr i_message)
{
    const ItemPtr l_user = i_message["user"];
    if (l_user.IsNull())
        return;
    const QString l_name = l_user.AsString();
    QTreeWidgetItem* lp_row = nullptr;
    const ItemPtr l_node = l_user["message_list_node"];
    if (l_node.IsNotNull())
        lp_row = l_node.AsPtr<QTreeWidgetItem>();
    if (lp_row)
    {
        // Taking the row out does not delete it, and Qt ignores an insert of an item that still
        // belongs to a tree.
        mp_list->takeTopLevelItem(mp_list->indexOfTopLevelItem(lp_row));
        mp_list->insertTopLevelItem(0, lp_row);
    }
    else
    {
        lp_row = new QTreeWidgetItem();
        mp_list->insertTopLevelItem(0, lp_row);
        lp_row->setText(1, l_name);
        l_user.Connect(d.GetType("message_list_node")->GetItem(Value(lp_row)));
        // Reached only when a partner's row is created, so later messages don't repeat the
        // request.
        if (gp_server)
            gp_server->TrackUser(l_name);
    }
    const qint64 l_seconds = static_cast<qint64>(i_message["private_message_time"].AsString().toULongLong());
    lp_row->setText(0, QDateTime::fromSecsSinceEpoch(l_seconds).toString(QStringLiteral("MMM d h:mm:ss ap")));
    // Any direction other than "from" counts as sent and shows the own username.
    const bool l_received = i_message["private_message_direction"].AsString() == QStringLiteral("from");
    const QString l_sender = l_received ? l_name : GetSetting("username");
    // The text is appended after arg() has run, so a "%1" typed in a message stays as typed.
    lp_row->setText(2, QStringLiteral("[%1] ").arg(l_sender) + i_message["private_message_text"].AsString());
}

void MessageListForm::DataLoaded()
{
    // Each call moves its partner to the top and overwrites the row, so the newest message must
    // come last: with A at 100, B at 200 and A at 300, A ends on top showing 300. The order is
    // numeric because as text "1000" sorts before "999".
    for (const ItemPtr& l_message :
         d.GetType("private_message")->GetItems().SortNumericBy("private_message_time", true))
        AddMessageToList(l_message);
}
