// Writes or reads the settings of a state file from outside the process under test, so a test can start the
// main window (which declares every type once per process) on a file it prepared, and check the file the
// program left: "statefile_tool write <path> key=value..." and "statefile_tool read <path>" (prints
// key=value lines, sorted; exit 3 when the file does not load). "autojoin_room=<name>" writes a room marked
// for joining at login, "shared_folder=<path>" a shared folder instead of a setting and
// "public_shared_folder=<path>" one shared with everyone; "read" also prints
// every indexed file as "shared_file=<folder>/<name>".
#include "peers/DNetManager.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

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
            else
                SetSetting(l_key.toStdString(), Value(l_value));
        }
        return l_saver.Save(l_path) ? 0 : 3;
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
    l_lines.sort();
    QTextStream l_out(stdout);
    for (const QString& l_line : l_lines)
        l_out << l_line << '\n';
    return 0;
}
