#include "store/Settings.h"

#include "store/DataSaver.h"

namespace
{

const char* const g_globalType = "global";
const char* const g_runGlobalType = "vglobal";
const char* const g_valueType = "global_value";

DataSaver& Saver(DataSaver* ip_saver)
{
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    Q_ASSERT_X(lp_saver, "Settings", "the state-file service is created before any store type is declared");
    return *lp_saver;
}

ItemPtr KeyItem(const char* ip_keyType, const std::string& i_key)
{
    return d.GetType(ip_keyType)->GetItem(Value(i_key));
}

bool WriteKey(const char* ip_keyType, const std::string& i_key, const Value& i_text)
{
    // Value first: two keys with the same text share one value item.
    ItemPtr l_value = d.GetType(g_valueType)->GetItem(i_text);
    ItemPtr l_key = KeyItem(ip_keyType, i_key);
    if (l_key[g_valueType] == l_value)
        return false;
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
    Saver(ip_saver).AddSavedType(g_globalType);
    Saver(ip_saver).AddSavedByConnectionType(g_valueType, g_globalType);
}

ItemPtr GetSettingKey(const std::string& i_key)
{
    return KeyItem(g_globalType, i_key);
}

ItemPtr GetSettingValue(const std::string& i_key)
{
    return GetSettingKey(i_key)[g_valueType];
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
    return WriteKey(g_globalType, i_key, i_text);
}

void SetChosenSetting(const std::string& i_key, const Value& i_text)
{
    if (SetSetting(i_key, i_text))
        SetupChanged();
}

void ClearChosenSetting(const std::string& i_key)
{
    const ItemPtr l_key = GetSettingKey(i_key);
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
    new PathNode(lp_root, g_valueType, i_relation);
    d.AddPathEventHandler(lp_root, ip_handler);
}

ItemPtr GetRunSettingKey(const std::string& i_key)
{
    return KeyItem(g_runGlobalType, i_key);
}

QString GetRunSetting(const std::string& i_key)
{
    return GetRunSettingKey(i_key)[g_valueType].AsString();
}

int GetRunSettingInt(const std::string& i_key)
{
    return GetRunSettingKey(i_key)[g_valueType].AsInt();
}

bool GetRunSettingBool(const std::string& i_key)
{
    return GetRunSettingKey(i_key)[g_valueType].AsStdString() == "yes";
}

void SetRunSetting(const std::string& i_key, const Value& i_text)
{
    WriteKey(g_runGlobalType, i_key, i_text);
}

void WriteDataVersion()
{
    SetSetting("data_version", "1");
}
