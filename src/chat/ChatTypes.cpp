/*
 * Registers three store types and relates them to `room` and `user`, which must be declared
 * beforehand because both are looked up and used at once.
 */
#include "chat/ChatTypes.h"

#include "store/Data.h"

void DeclareChatTypes()
{
    Type* lp_roomNode = d.NewType("room_node", 0, false, true);
    d.GetType("room")->RelateToType(lp_roomNode, 0, 0, false);

    Type* lp_widget = d.NewType("user_chat_widget", 0, false, true);
    d.GetType("user")->RelateToType(lp_widget, 0, 0, false);

    Type* lp_form = d.NewType("chat_log_form", 0, false, true);
    lp_form->RelateToType(d.GetType("room"), 0, 0, false);
    lp_form->RelateToType(d.GetType("user"), 0, 0, false);
}
