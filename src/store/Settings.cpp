/*
 * Keeps each setting as a key item connected to at most one value item, with saved and run-only
 * keys in two types that share a third type for their values. Reads fetch the key item and follow
 * its connection to the value; writes of both kinds go through one helper that reports whether
 * anything changed. Hand-made choices use that answer to ask for a save only on a real change. The
 * types must be declared before the first read or write.
 */
#include "store/Settings.h"

#include "store/DataSaver.h"
#include "store/TypeHandles.h"

namespace
{

const char* const g_globalType = "global";
const char* const g_runGlobalType = "vglobal";
const char* const g_valueType = "global_value";

// Settings are read wherever a value is needed, often once per row or per item of a long list: the three
// types are handed out once rather than looked up by name at every read.
struct SettingTypes
{
    Type* global = nullptr;
    Type* runGlobal = nullptr;
    Type* value = nullptr;
};

// Each row pairs a field of SettingTypes with the name its type is declared under, so a further
// type needs both a field and a row.
const TypeHandle<SettingTypes> c_settingTypeNames[] = {
    {&SettingTypes::global, g_globalType},
    {&SettingTypes::runGlobal, g_runGlobalType},
    {&SettingTypes::value, g_valueType},
};

const SettingTypes& Types()
{
    return HandlesOnFirstUse(c_settingTypeNames);
}

DataSaver& Saver(DataSaver* ip_saver)
{
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    Q_ASSERT_X(lp_saver, "Settings", "the state-file service is created before any store type is declared");
    return *lp_saver;
}

ItemPtr KeyItem(Type* ip_keyType, const std::string& i_key)
{
    return ip_keyType->GetItem(Value(i_key));
}

ItemPtr ValueOf(const ItemPtr& i_key)
{
    return PartnerOf(i_key, Types().value);
}

bool WriteKey(Type* ip_keyType, const std::string& i_key, const Value& i_text)
{
    // Value first: two keys with the same text share one value item.
    ItemPtr l_value = Types().value->GetItem(i_text);
    ItemPtr l_key = KeyItem(ip_keyType, i_key);
    // Equal texts share one item, so comparing items compares texts: writing "yes" over "yes"
    // stops here, while "no" yields another item and goes on.
    if (ValueOf(l_key) == l_value)
        return false;
    // No disconnection is needed first: the key's end of the relation holds one value, so the new
    // one takes the old one's place.
    l_key += l_value;
    return true;
}

} // namespace

void DeclareSettingsTypes(DataSaver* ip_saver)
{
    Type* lp_global = d.NewType(g_globalType, 0, false, true);
    Type* lp_runGlobal = d.NewType(g_runGlobalType, 0, false, true);
    Type* lp_value = d.NewType(g_valueType, 2, false, true);
    // A key holds one value; a value is shared by every key with the same text.
    lp_global->RelateToType(lp_value, 1, 0, false);
    lp_runGlobal->RelateToType(lp_value, 1, 0, false);
    // Only `global` is registered for saving, and values by their connection to it; `vglobal` is
    // left out, which keeps run settings from being saved.
    Saver(ip_saver).AddSavedType(g_globalType);
    Saver(ip_saver).AddSavedByConnectionType(g_valueType, g_globalType);
}

ItemPtr GetSettingKey(const std::string& i_key)
{
    return KeyItem(Types().global, i_key);
}

ItemPtr GetSettingValue(const std::string& i_key)
{
    return ValueOf(GetSettingKey(i_key));
}

QString GetSetting(const std::string& i_key)
{
    return GetSettingValue(i_key).AsString();
}

int GetSettingInt(const std::string& i_key)
{
    return GetSettingValue(i_key).AsInt();
}

bool GetSettingBool(const std::string& i_key)
{
    return GetSettingValue(i_key).AsStdString() == "yes";
}

bool SetSetting(const std::string& i_key, const Value& i_text)
{
    return WriteKey(Types().global, i_key, i_text);
}

void SetChosenSetting(const std::string& i_key, const Value& i_text)
{
    if (SetSetting(i_key, i_text))
        SetupChanged();
}

void ClearChosenSetting(const std::string& i_key)
{
    const ItemPtr l_key = GetSettingKey(i_key);
    // A key without a value returns before SetupChanged, so clearing twice asks for one save.
    if (!l_key.IsConnected(g_valueType))
        return;
    l_key.Disconnect(g_valueType);
    SetupChanged();
}

void AddSettingTrigger(DataHandler* ip_owner, const ItemPtr& i_key, EventHandlerBase<ItemPtr>* ip_handler,
                       PathNodeRelation i_relation)
{
    ip_owner->AddHandler(ip_handler);
    PathNode* lp_root = new PathNode(i_key);
    // The relation sits on the step from key to value, so the handler follows that connection.
    new PathNode(lp_root, g_valueType, i_relation);
    d.AddPathEventHandler(lp_root, ip_handler);
}

ItemPtr GetRunSettingKey(const std::string& i_key)
{
    return KeyItem(Types().runGlobal, i_key);
}

QString GetRunSetting(const std::string& i_key)
{
    return ValueOf(GetRunSettingKey(i_key)).AsString();
}

int GetRunSettingInt(const std::string& i_key)
{
    return ValueOf(GetRunSettingKey(i_key)).AsInt();
}

bool GetRunSettingBool(const std::string& i_key)
{
    return ValueOf(GetRunSettingKey(i_key)).AsStdString() == "yes";
}

void SetRunSetting(const std::string& i_key, const Value& i_text)
{
    WriteKey(Types().runGlobal, i_key, i_text);
}

void WriteDataVersion()
{
    // SetSetting rather than SetChosenSetting: this write does not call SetupChanged.
    SetSetting("data_version", "1");
}
