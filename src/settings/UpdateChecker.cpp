#include "settings/UpdateChecker.h"

#include "server/Server.h"
#include "store/BuildVersion.h"
#include "store/Settings.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{

// One line of the file, from `io_offset` up to and including the next line feed (or the end): its bytes up
// to the first NUL as Latin-1, trimmed. `o_complete` tells whether a line feed ended it.
QString ReadLine(const QByteArray& i_body, qsizetype& io_offset, bool* op_complete = nullptr)
{
    const qsizetype l_end = i_body.indexOf('\n', io_offset);
    const qsizetype l_stop = l_end < 0 ? i_body.size() : l_end;
    QByteArray l_bytes = i_body.mid(io_offset, l_stop - io_offset);
    io_offset = l_end < 0 ? i_body.size() : l_end + 1;
    if (op_complete)
        *op_complete = l_end >= 0;
    const qsizetype l_nul = l_bytes.indexOf('\0');
    if (l_nul >= 0)
        l_bytes.truncate(l_nul);
    return QString::fromLatin1(l_bytes).trimmed();
}

// Only plain decimal digits that fit a signed 64-bit number; anything else (a sign, a fraction, an overflow)
// is no build number.
qint64 ReadBuildNumber(const QString& i_text)
{
    if (i_text.isEmpty())
        return 0;
    for (const QChar l_char : i_text)
        if (l_char < QLatin1Char('0') || l_char > QLatin1Char('9'))
            return 0;
    bool l_ok = false;
    const qint64 l_number = i_text.toLongLong(&l_ok);
    return l_ok ? l_number : 0;
}

// The browser gets the link, so it must be a web address and nothing the desktop would run or read locally.
bool IsWebLink(const QString& i_link)
{
    const QUrl l_url(i_link, QUrl::StrictMode);
    const QString l_scheme = l_url.scheme().toLower();
    return l_url.isValid() && (l_scheme == QLatin1String("http") || l_scheme == QLatin1String("https")) &&
           !l_url.host().isEmpty();
}

} // namespace

UpdateChecker::UpdateChecker(QObject* ip_parent)
    : QObject(ip_parent), m_url(QStringLiteral("http://" QUORVANE_WEB_HOST ":80/qtversion.txt"))
{
}

void UpdateChecker::SetSource(const QUrl& i_url, int i_timeoutMs)
{
    m_url = i_url;
    m_timeoutMs = i_timeoutMs;
}

void UpdateChecker::Init()
{
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &UpdateChecker::OnConnectedToServer);
}

void UpdateChecker::OnConnectedToServer()
{
    CheckForNewVersion();
}

void UpdateChecker::CheckForNewVersion()
{
    if (m_sent)
        return;
    // Set before anything can fail: whatever becomes of this request, the run makes no second one.
    m_sent = true;
    QNetworkRequest l_request(m_url);
    l_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    l_request.setTransferTimeout(m_timeoutMs);
    mp_reply = m_manager.get(l_request);
    connect(mp_reply, &QNetworkReply::readyRead, this, &UpdateChecker::OnReadyRead);
    connect(mp_reply, &QNetworkReply::finished, this, &UpdateChecker::OnRequestFinished);
}

void UpdateChecker::OnReadyRead()
{
    if (!mp_reply || m_tooLong)
        return;
    const qint64 l_room = Limits::updateReplyBytes + 1 - m_body.size();
    m_body += mp_reply->read(l_room);
    if (m_body.size() > Limits::updateReplyBytes)
    {
        m_tooLong = true;
        m_body.clear();
        mp_reply->abort();
    }
}

void UpdateChecker::OnRequestFinished()
{
    QNetworkReply* lp_reply = mp_reply;
    if (!lp_reply)
        return;
    mp_reply = nullptr;
    m_finished = true;
    lp_reply->deleteLater();
    if (m_tooLong || lp_reply->error() != QNetworkReply::NoError)
        return;
    OnReadyRead();
    if (m_tooLong)
        return;
    // Only a plain success carries the file: a redirect's body is not the version file.
    const int l_status = lp_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (l_status < 200 || l_status > 299)
        return;

    const VersionFile l_file = ParseVersionFile(m_body);
    m_body.clear();
    if (l_file.version == 0)
        return;
    bool l_ok = false;
    qint64 l_skipped = GetSetting("skip_version").toLongLong(&l_ok);
    if (!l_ok)
        l_skipped = 0;
    if (l_file.version <= l_skipped || l_file.version <= g_currentVersion)
        return;
    emit NewVersion(l_file.version, l_file.downloadLink, l_file.description);
}

VersionFile UpdateChecker::ParseVersionFile(const QByteArray& i_body)
{
    VersionFile l_file;
    qsizetype l_offset = 0;
    const qint64 l_version = ReadBuildNumber(ReadLine(i_body, l_offset));
    if (l_version <= 0)
        return l_file;
    const QString l_base = ReadLine(i_body, l_offset);
    const QString l_stem = ReadLine(i_body, l_offset);
    if (l_base.isEmpty() || l_stem.isEmpty())
        return l_file;
    const QString l_link = l_base + QStringLiteral("/Linux/") + l_stem + QStringLiteral(".tgz");
    if (!IsWebLink(l_link))
        return l_file;
    while (l_offset < i_body.size() && l_file.description.size() < Limits::updateNoteLines)
    {
        bool l_complete = false;
        const QString l_note = ReadLine(i_body, l_offset, &l_complete);
        // A last line without its line feed may have been cut short on the way.
        if (!l_complete)
            break;
        l_file.description << l_note;
    }
    l_file.version = l_version;
    l_file.downloadLink = l_link;
    return l_file;
}
