// The settings mechanism: a setting is a `global` key item holding one shared `global_value` item, saved with
// the rest of the store; `vglobal` keys work alike for the run only.
// Store access only, on the GUI thread; nothing here ever reads or writes a file of its own, and no other
// subsystem's store type is declared here.
#pragma once

#include "store/Data.h"

#include <QString>

#include <string>

class DataSaver;

// ---- declaration (the saver must exist) ----

// `global`, `vglobal`, `global_value`, their relations, and the saving of `global` keys with their values.
void DeclareSettingsTypes(DataSaver* ip_saver = nullptr);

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
// collection. Returns whether the key's value changed.
bool SetSetting(const std::string& i_key, const Value& i_text);
// A setting the user chose by hand (an option, the account): as SetSetting, and a change reaches the state
// file within seconds (SetupChanged). Writing back the value a control shows when it is filled saves nothing.
void SetChosenSetting(const std::string& i_key, const Value& i_text);
// The same for an option that is off while its key holds no value.
void ClearChosenSetting(const std::string& i_key);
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

// After the load, at every start.
void WriteDataVersion();
