#include "LoopbackControl.h"

#include "peers/PeerMessenger.h"
#include "store/Data.h"
#include "store/EventHandler.h"
#include "store/MemStream.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <unistd.h>

namespace
{

// The most bytes of a received peer message reported in hex.
constexpr qsizetype c_reportedBytes = 256;

void Report(const QString& i_line)
{
    const QByteArray l_bytes = i_line.toUtf8() + '\n';
    std::fwrite(l_bytes.constData(), 1, static_cast<size_t>(l_bytes.size()), stdout);
    std::fflush(stdout);
}

using Command = std::function<bool(const QStringList&)>;

// Each command gets the fields after its name and says whether they made sense.
const std::map<QString, Command>& Commands()
{
    static const std::map<QString, Command> s_commands = {
        {QStringLiteral("peer-message"),
         [](const QStringList& i_fields)
         {
             const QByteArray l_bytes = QByteArray::fromHex(i_fields.value(1).toLatin1());
             if (i_fields.size() != 2 || !peerMessenger || l_bytes.size() < 4)
                 return false;
             MemStream l_message;
             l_message.WriteBuffer(l_bytes.constData(), static_cast<size_t>(l_bytes.size()));
             peerMessenger->SendMessage(i_fields.at(0), l_message);
             return true;
         }},
        // Answered on the GUI thread's event loop, so the time to "pong" is how long that loop was busy.
        {QStringLiteral("ping"),
         [](const QStringList& i_fields)
         {
             Report(QStringLiteral("pong ") + i_fields.join(QLatin1Char(' ')));
             return true;
         }},
    };
    return s_commands;
}

void Execute(const QString& i_line)
{
    QStringList l_fields = i_line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (l_fields.isEmpty())
        return;
    const auto l_command = Commands().find(l_fields.takeFirst());
    if (l_command == Commands().end() || !l_command->second(l_fields))
        Report(QStringLiteral("unknown ") + i_line);
}

// Tells of every download status change, so a test can wait for "complete" or "denied" instead of polling
// the state file, which the program writes only at shutdown.
class DownloadStatusReporter : public QObject, public DataHandler
{
public:
    explicit DownloadStatusReporter(QObject* ip_parent) : QObject(ip_parent)
    {
        if (!d.HasType("download_entry") || !d.HasType("download_entry_status"))
            return;
        d.AddConnectionEventHandler(d.GetType("download_entry"), d.GetType("download_entry_status"),
                                    AddHandler(new EventHandler<DownloadStatusReporter, ConnectionInfo&>(
                                        this, &DownloadStatusReporter::OnStatus)));
    }

private:
    void OnStatus(ConnectionInfo& i_info)
    {
        const ItemPtr& l_entry = i_info.first;
        Report(QStringLiteral("download %1|%2|%3|%4")
                   .arg(l_entry["user"].AsString(), l_entry["remote_folder"].AsString(),
                        l_entry["file_name"].AsString(), i_info.second.AsString()));
    }
};

} // namespace

void InstallLoopbackControl(QObject* ip_owner)
{
    if (peerMessenger)
        QObject::connect(
            peerMessenger, &PeerMessenger::PeerMessageReceived, ip_owner,
            [](QString i_user, MemStream& i_message)
            {
                // A hostile peer's message may be megabytes: spelling all of it out would cost the event
                // loop more than handling it, so a long one is told as its first bytes and its length.
                const qsizetype l_length = static_cast<qsizetype>(i_message.GetPendingReadLength());
                const QByteArray l_shown(i_message.GetReadBuffer(), std::min(l_length, c_reportedBytes));
                QString l_line =
                    QStringLiteral("peer-message %1 %2").arg(i_user, QString::fromLatin1(l_shown.toHex()));
                if (l_length > c_reportedBytes)
                    l_line += QStringLiteral("... %1 bytes").arg(l_length);
                Report(l_line);
            });
    new DownloadStatusReporter(ip_owner);
    auto* lp_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, ip_owner);
    auto lp_pending = std::make_shared<QByteArray>();
    QObject::connect(lp_notifier, &QSocketNotifier::activated, ip_owner,
                     [lp_notifier, lp_pending]
                     {
                         char l_buffer[4096];
                         const ssize_t l_count = ::read(STDIN_FILENO, l_buffer, sizeof l_buffer);
                         if (l_count <= 0)
                         {
                             // Input closed: nothing more will come, and a closed descriptor would wake the
                             // loop for ever.
                             lp_notifier->setEnabled(false);
                             return;
                         }
                         lp_pending->append(l_buffer, l_count);
                         qsizetype l_end = 0;
                         while ((l_end = lp_pending->indexOf('\n')) >= 0)
                         {
                             const QString l_line = QString::fromUtf8(lp_pending->left(l_end)).trimmed();
                             lp_pending->remove(0, l_end + 1);
                             Execute(l_line);
                         }
                     });
    Report(QStringLiteral("ready"));
}
