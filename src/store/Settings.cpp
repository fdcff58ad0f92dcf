#include "Settings.h"

#include "DataSaver.h"

#include <QApplication>
#include <QColor>

QPalette defaultPalette;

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

void WriteKey(const char* ip_keyType, const std::string& i_key, const Value& i_text)
{
    // Value first: two keys with the same text share one value item.
    ItemPtr l_value = d.GetType(g_valueType)->GetItem(i_text);
    KeyItem(ip_keyType, i_key) += l_value;
}

struct PaletteKey
{
    const char* key;
    QPalette::ColorRole role;
};

const PaletteKey g_paletteKeys[] = {
    {"color_window_background", QPalette::Window}, {"color_window_text", QPalette::WindowText},
    {"color_input_background", QPalette::Base},    {"color_input_text", QPalette::Text},
    {"color_button_background", QPalette::Button}, {"color_button_text", QPalette::ButtonText},
};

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

void DeclareRoomNodeType()
{
    Type* lp_roomNode = d.NewType("room_node", 0, false, true);
    d.GetType("room")->RelateToType(lp_roomNode, 0, 0, false);
}

void DeclareWishListTypes(DataSaver* ip_saver)
{
    Type* lp_item = d.NewType("wish_list_item", 0, false, true);
    Type* lp_enabled = d.NewType("wish_list_item_enabled", 2, true, true);
    lp_item->RelateToType(lp_enabled, 1, 0, false);
    Saver(ip_saver).AddSavedType("wish_list_item");
    Saver(ip_saver).AddSavedType("wish_list_item_enabled");
}

void DeclareUserNoteType(DataSaver* ip_saver)
{
    Type* lp_note = d.NewType("user_note", 1, false, true);
    d.GetType("user")->RelateToType(lp_note, 1, 0, false);
    Saver(ip_saver).AddSavedType("user_note");
    Saver(ip_saver).AddSavedByConnectionType("user", "user_note");
}

void DeclareUserChatWidgetType()
{
    Type* lp_widget = d.NewType("user_chat_widget", 0, false, true);
    d.GetType("user")->RelateToType(lp_widget, 0, 0, false);
}

void DeclareChatLogFormType()
{
    Type* lp_form = d.NewType("chat_log_form", 0, false, true);
    lp_form->RelateToType(d.GetType("room"), 0, 0, false);
    lp_form->RelateToType(d.GetType("user"), 0, 0, false);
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

void SetSetting(const std::string& i_key, const Value& i_text)
{
    WriteKey(g_globalType, i_key, i_text);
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

void WriteMainWindowDefaults()
{
    SetSetting("minimize_to_tray", "yes");
    SetSetting("expand_new_shares", "yes");
    SetSetting("chat_timestamps", "activity_based");

    defaultPalette = QApplication::palette();
    for (const PaletteKey& l_key : g_paletteKeys)
        SetSetting(l_key.key, defaultPalette.color(l_key.role).name());

    SetSetting("color_transfer_queued", "#3366ff");
    SetSetting("color_transfer_complete", "#006400");
    SetSetting("color_transfer_in_progress", "#0000ff");
    SetSetting("color_transfer_failed", "#ff0a47");
    SetSetting("color_transfer_other", "#000000");
    SetSetting("color_chat_username", "#0033ff");
    SetSetting("color_chat_timestamp", "#0066ff");
    SetSetting("color_chat_status", "#339933");

    SetSetting("log_room_chat", "yes");
    SetSetting("log_private_chat", "yes");
}

void ApplyStoredPalette()
{
    QPalette l_palette = defaultPalette;
    for (const PaletteKey& l_key : g_paletteKeys)
    {
        const QColor l_colour(GetSetting(l_key.key));
        if (l_colour.isValid())
            l_palette.setBrush(l_key.role, QBrush(l_colour));
    }
    QApplication::setPalette(l_palette);
}

void WriteDataVersion()
{
    SetSetting("data_version", "1");
}
