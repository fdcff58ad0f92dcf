// What the chat tests share: the settings, room and user types and the chat views' types declared once per
// executable as start-up does, the main window's defaults written at the start of every case, and a clock
// that tests move by hand.
#pragma once

#include "ServerFixture.h"
#include "chat/ChatTypes.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/Clock.h"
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

// 5 March 2026, 14:07:09 local time: an afternoon, so the long format shows "pm".
inline QDateTime ChatEpoch()
{
    return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
}

// The process clock for the whole executable: every time text a chat view or log shows comes from it, so
// no case depends on when it runs.
inline TestClock& ChatTestClock()
{
    static TestClock s_clock(ChatEpoch());
    return s_clock;
}

// A fresh store with the defaults the main window writes before loading the state file, and the process
// clock back at the epoch.
inline void ResetChatStore()
{
    ChatTestClock().Set(ChatEpoch());
    d.RemoveAllItems();
    WriteMainWindowDefaults();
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
