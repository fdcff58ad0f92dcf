// What the sharing tests share: the store schema declared once per executable as start-up declares it, a
// log recorder, and readers that turn the index into plain text for comparisons.
#pragma once

#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QStringList>

// The settings, the session's and the peer network's types, then sharing's; once per executable.
inline void DeclareSharingSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    Server::CreateData();
    DeclarePeerNetworkTypes();
    SharedFoldersManager::CreateData(dataSaver);
}

class LogRecorder : public LogSink
{
public:
    LogRecorder() { mp_previous = SetLogSink(this); }
    ~LogRecorder() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    int Count(const QString& i_fragment) const
    {
        int l_count = 0;
        for (const QString& l_line : lines)
            if (l_line.contains(i_fragment))
                ++l_count;
        return l_count;
    }

    QStringList lines;

private:
    LogSink* mp_previous = nullptr;
};

// Every indexed file as "<folder>/<name>", sorted.
inline QStringList IndexedFiles()
{
    QStringList l_files;
    for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
        l_files << QString::fromStdString(l_file["shared_file_folder"].AsStdString()) + QLatin1Char('/') +
                       QString::fromStdString(l_file["shared_file_name"].AsStdString());
    l_files.sort();
    return l_files;
}

// The same, relative to a root folder ("a/b.txt").
inline QStringList IndexedFilesUnder(const QString& i_root)
{
    QStringList l_files;
    for (const QString& l_file : IndexedFiles())
        if (l_file.startsWith(i_root + QLatin1Char('/')))
            l_files << l_file.mid(i_root.size() + 1);
    return l_files;
}

inline QStringList FileWords(const ItemPtr& i_file)
{
    QStringList l_words;
    for (const ItemPtr& l_word : i_file.GetItems("search_token"))
        l_words << QString::fromStdString(l_word.AsStdString());
    l_words.sort();
    return l_words;
}
