// What the chat tests share: the settings, room and user types and the chat views' types declared once per
// executable as start-up does, the main window's defaults written at the start of every case, and a clock
// that tests move by hand.
#pragma once

#include "ServerFixture.h"
#include "chat/ChatTypes.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "ui/Palette.h"

#include <QDateTime>
#include <QFile>

inline void DeclareChatSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    DeclareServerSchemaOnce();
    DeclareChatTypes();
}

// A fresh store with the defaults the main window writes before loading the state file.
inline void ResetChatStore()
{
    d.RemoveAllItems();
    WriteMainWindowDefaults();
}

// 5 March 2026, 14:07:09 local time: an afternoon, so the long format shows "pm".
inline QDateTime ChatEpoch()
{
    return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
}

class ManualClock
{
public:
    QDateTime now = ChatEpoch();
    std::function<QDateTime()> Function()
    {
        return [this] { return now; };
    }
};

inline QByteArray ReadAll(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return l_file.readAll();
}
