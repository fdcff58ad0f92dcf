// The chat views' part of the store schema: `room_node` (one per `room`, the room list's row),
// `user_chat_widget` (one per `user`, the open private chat) and `chat_log_form` (tied to one `room` or one
// `user`). Declared once per process, after the server session's `user` and `room`; none of them is saved.
#pragma once

void DeclareChatTypes();
