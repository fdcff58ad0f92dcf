// The settings mechanism: a setting is a `global` key item holding one shared `global_value` item, saved with
// the rest of the store; `vglobal` keys work alike for the run only. Also the main window's own store types,
// declared step by step as start-up reaches them, its setting defaults and the stored palette. Store access
// only, on the GUI thread; nothing here ever reads or writes a file of its own.
#pragma once

#include "Data.h"

#include <QPalette>
#include <QString>

#include <string>

class DataSaver;

// The application's palette as it was before stored colours were applied; the colour dialog resets to it.
extern QPalette defaultPalette;

// ---- declarations, in start-up order (the saver must exist; `user` and `room` must be declared for the
// steps that relate to them) ----

// `global`, `vglobal`, `global_value`, their relations, and the saving of `global` keys with their values.
void DeclareSettingsTypes(DataSaver* ip_saver = nullptr);
// `room_node`, one per `room`.
void DeclareRoomNodeType();
// `wish_list_item` and its `wish_list_item_enabled` flag, both saved.
void DeclareWishListTypes(DataSaver* ip_saver = nullptr);
// `user_note`, saved together with the users it is about.
void DeclareUserNoteType(DataSaver* ip_saver = nullptr);
// `user_chat_widget`, one per `user`.
void DeclareUserChatWidgetType();
// `chat_log_form`, tied to one `room` or one `user`.
void DeclareChatLogFormType();

// ---- saved settings (`global`) ----

// The key item; reading creates it (without a value) so that it can be watched and is saved.
ItemPtr GetSettingKey(const std::string& i_key);
// The key's `global_value` item, or a null handle when the key holds none.
ItemPtr GetSettingValue(const std::string& i_key);
QString GetSetting(const std::string& i_key);
// 0 for no value and for text that is not a decimal number.
int GetSettingInt(const std::string& i_key);
// True only for the exact text "yes".
bool GetSettingBool(const std::string& i_key);
// The key's old value item is let go (the relation holds one); a value no key holds goes at the next
// collection.
void SetSetting(const std::string& i_key, const Value& i_text);
// Calls the owner's handler with the key item when the key is connected to a value (relation 0: every new
// value; 2: the same, as a pure event; 5: when a value is let go).
void AddSettingTrigger(DataHandler* ip_owner, const ItemPtr& i_key, EventHandlerBase<ItemPtr>* ip_handler,
                       PathNodeRelation i_relation);
template <class Owner>
void WatchSetting(Owner* ip_owner, const std::string& i_key, void (Owner::*i_function)(ItemPtr),
                  PathNodeRelation i_relation = 0)
{
    AddSettingTrigger(ip_owner, GetSettingKey(i_key), new EventHandler<Owner, ItemPtr>(ip_owner, i_function),
                      i_relation);
}

// ---- run-time settings (`vglobal`): the same, never saved ----

ItemPtr GetRunSettingKey(const std::string& i_key);
QString GetRunSetting(const std::string& i_key);
int GetRunSettingInt(const std::string& i_key);
bool GetRunSettingBool(const std::string& i_key);
void SetRunSetting(const std::string& i_key, const Value& i_text);
template <class Owner>
void WatchRunSetting(Owner* ip_owner, const std::string& i_key, void (Owner::*i_function)(ItemPtr),
                     PathNodeRelation i_relation = 0)
{
    AddSettingTrigger(ip_owner, GetRunSettingKey(i_key),
                      new EventHandler<Owner, ItemPtr>(ip_owner, i_function), i_relation);
}

// ---- the main window's settings ----

// Before the load: the fixed defaults, then a copy of the application palette into `defaultPalette` and the
// six palette colours from it, then the fixed colours, then the chat-log switches.
void WriteMainWindowDefaults();
// After the load: the six stored palette colours over `defaultPalette`, made the application's palette.
// A stored text that names no colour leaves that role as it was.
void ApplyStoredPalette();
// After the load, at every start.
void WriteDataVersion();
