// Writes or reads the settings of a state file from outside the process under test, so a test can start the
// main window (which declares every type once per process) on a file it prepared, and check the file the
// program left: "statefile_tool write <path> key=value..." and "statefile_tool read <path>" (prints
// key=value lines, sorted; exit 3 when the file does not load). "autojoin_room=<name>" writes a room marked
// for joining at login, "shared_folder=<path>" a shared folder instead of a setting and
// "public_shared_folder=<path>" one shared with everyone; "read" also prints
// every indexed file as "shared_file=<folder>/<name>".
// Transfers: "download=<user>|<folder>|<name>|<size>|<status>|<order>|<level>" writes a download entry (an
// empty field leaves that part out), "complete_download=<user>|<folder>|<relative>|<name>|<size>|<time>" a
// finished-download record and "upload=<user>|<path>" an upload entry; "read" prints them in the same form
// (a download with a status time ends in "|timed") and "upload_entries=<count>".
// "downloads=<count>|<user>" writes that many queued downloads from the user, two to a remote folder
// "Music\\Album <k>", one named "01 track.mp3" and one "cover.jpg", ordered 1, 2, 3 ... (a large saved queue).
// "unshared=<user>" marks a user whose uploads this client refuses; "read" prints each such user the same
// way. "user_list=<user>" puts a user in the own user list.
// "read" also prints each listed user as "user_list=<user>", each shared folder as "shared_folder=<path>",
// each group as "user_list_group=<name>" and each of its members as "group_member=<group>|<user>", and each
// wish-list entry, saved filter and room joined at login as "wish_list_item=", "saved_filter=" and
// "room_autojoin=" with its text or room name.
#include "peers/DNetManager.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace
{

// One null record item connected to a value item of each named type, in order; empty fields are left out.
void WriteRecord(const char* ip_type, const QString& i_fields, std::initializer_list<const char*> i_types)
{
    const QStringList l_fields = i_fields.split(QLatin1Char('|'));
    const ItemPtr l_record = d.GetType(ip_type)->NewItem();
    int l_index = 0;
    for (const char* lp_type : i_types)
    {
        const QString l_field = l_fields.value(l_index++);
        if (!l_field.isEmpty())
            l_record += d.GetType(lp_type)->GetItem(Value(l_field));
    }
}

QString ReadRecord(const ItemPtr& i_record, std::initializer_list<const char*> i_types)
{
    QStringList l_fields;
    for (const char* lp_type : i_types)
        l_fields << i_record[lp_type].AsString();
    return l_fields.join(QLatin1Char('|'));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    const QStringList l_arguments = l_application.arguments();
    if (l_arguments.size() < 3)
        return 2;
    DataSaver l_saver;
    dataSaver = &l_saver;
    DeclareSettingsTypes(&l_saver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(&l_saver);
    DNetManager::CreateData();
    TransferQueueManager::CreateData(&l_saver);
    // As the search views relate it when they start.
    d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
    l_saver.AddSavedByConnectionType("search_request_text", "download_entry");
    // As the search page declares them: the wish list and the saved result filters.
    for (const char* lp_type : {"wish_list_item", "saved_filter"})
    {
        d.NewType(lp_type, 0, false, true);
        l_saver.AddSavedType(lp_type);
    }
    const QString l_path = l_arguments.at(2);
    if (l_arguments.at(1) == QLatin1String("write"))
    {
        for (const QString& l_pair : l_arguments.mid(3))
        {
            const qsizetype l_equals = l_pair.indexOf(QLatin1Char('='));
            if (l_equals <= 0)
                return 2;
            const QString l_key = l_pair.left(l_equals);
            const QString l_value = l_pair.mid(l_equals + 1);
            if (l_key == QLatin1String("autojoin_room"))
                d.GetType("room")->GetItem(Value(l_value)).NewItem("room_autojoin");
            else if (l_key == QLatin1String("shared_folder"))
                d.GetType("shared_folder")->GetItem(Value(l_value));
            else if (l_key == QLatin1String("public_shared_folder"))
                d.GetType("shared_folder")->GetItem(Value(l_value)) +=
                    d.GetType("shared_public")->GetGlobalNullItem();
            else if (l_key == QLatin1String("download"))
                WriteRecord("download_entry", l_value,
                            {"user", "remote_folder", "file_name", "file_size", "download_entry_status",
                             "download_order", "subfolder_save_level"});
            else if (l_key == QLatin1String("downloads"))
            {
                const int l_count = l_value.section(QLatin1Char('|'), 0, 0).toInt();
                const QString l_user = l_value.section(QLatin1Char('|'), 1);
                for (int l_index = 0; l_index < l_count; ++l_index)
                    WriteRecord("download_entry",
                                QStringLiteral("%1|Music\\Album %2|%3|1000|queued|%4|0")
                                    .arg(l_user)
                                    .arg(l_index / 2)
                                    .arg(l_index % 2 ? QStringLiteral("cover.jpg") : QStringLiteral("01 track.mp3"))
                                    .arg(l_index + 1),
                                {"user", "remote_folder", "file_name", "file_size", "download_entry_status",
                                 "download_order", "subfolder_save_level"});
            }
            else if (l_key == QLatin1String("complete_download"))
                WriteRecord("complete_download", l_value,
                            {"user", "complete_download_folder", "complete_download_relative_folder",
                             "complete_download_filename", "complete_download_file_size",
                             "complete_download_completion_time"});
            else if (l_key == QLatin1String("unshared"))
                d.GetType("user")->GetItem(Value(l_value)) += d.GetType("unshared")->GetGlobalNullItem();
            else if (l_key == QLatin1String("user_list"))
                d.GetType("user")->GetItem(Value(l_value)).NewItem("in_user_list");
            else if (l_key == QLatin1String("upload"))
                WriteRecord("upload_entry", l_value, {"user", "filename_as_requested"});
            else
                SetSetting(l_key.toStdString(), Value(l_value));
        }
        const int l_result = l_saver.Save(l_path) ? 0 : 3;
        // The store stays with the process to its end, as in the program: a large queue's partner lists are
        // not freed one by one only for the leak check to see them go.
        std::fflush(stdout);
        std::_Exit(l_result);
    }
    try
    {
        l_saver.Load(l_path);
    }
    catch (const DataLoadFailure&)
    {
        return 3;
    }
    QStringList l_lines;
    for (const ItemPtr& l_key : d.GetType("global")->GetItems())
        l_lines << QString::fromStdString(l_key.AsStdString()) + QLatin1Char('=') +
                       GetSetting(l_key.AsStdString());
    for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
        l_lines << QStringLiteral("shared_file=") + l_file["shared_file_folder"].AsString() +
                       QLatin1Char('/') + l_file["shared_file_name"].AsString();
    for (const ItemPtr& l_entry : d.GetType("download_entry")->GetItems())
        l_lines << QStringLiteral("download=") +
                       ReadRecord(l_entry,
                                  {"user", "remote_folder", "file_name", "file_size", "download_entry_status",
                                   "download_order", "subfolder_save_level"}) +
                       (l_entry.IsConnected("last_status_change_time") ? QStringLiteral("|timed")
                                                                       : QString());
    for (const ItemPtr& l_record : d.GetType("complete_download")->GetItems())
        l_lines << QStringLiteral("complete_download=") +
                       ReadRecord(l_record,
                                  {"user", "complete_download_folder", "complete_download_relative_folder",
                                   "complete_download_filename", "complete_download_file_size",
                                   "complete_download_completion_time"});
    for (const ItemPtr& l_user : d.GetType("unshared")->GetGlobalNullItem().GetItems("user"))
        l_lines << QStringLiteral("unshared=") + l_user.AsString();
    for (const ItemPtr& l_folder : d.GetType("shared_folder")->GetItems())
        l_lines << QStringLiteral("shared_folder=") + l_folder.AsString();
    for (const ItemPtr& l_listed : d.GetType("in_user_list")->GetItems())
        l_lines << QStringLiteral("user_list=") + l_listed["user"].AsString();
    for (const ItemPtr& l_group : d.GetType("user_list_group")->GetItems())
    {
        l_lines << QStringLiteral("user_list_group=") + l_group.AsString();
        for (const ItemPtr& l_listed : l_group.GetItems("in_user_list"))
            l_lines << QStringLiteral("group_member=") + l_group.AsString() + QLatin1Char('|') +
                           l_listed["user"].AsString();
    }
    for (const char* lp_type : {"wish_list_item", "saved_filter"})
        for (const ItemPtr& l_entry : d.GetType(lp_type)->GetItems())
            l_lines << QString::fromLatin1(lp_type) + QLatin1Char('=') + l_entry.AsString();
    for (const ItemPtr& l_room : d.GetType("room_autojoin")->GetItems())
        l_lines << QStringLiteral("room_autojoin=") + l_room["room"].AsString();
    l_lines << QStringLiteral("upload_entries=%1").arg(d.GetType("upload_entry")->ItemCount());
    l_lines.sort();
    QTextStream l_out(stdout);
    for (const QString& l_line : l_lines)
        l_out << l_line << '\n';
    l_out.flush();
    std::fflush(stdout);
    std::_Exit(0);
}
