// Asks the operator's web host once per run, at the first login, for the newest build and reports a newer,
// unskipped one through `NewVersion`. Every failure ends the check silently; it never sends a second request
// in a run, never follows a redirect and never reads more of the reply than a version file can hold.
#pragma once

#include "store/Limits.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

// What a version file offers; `version` 0 when it offers nothing usable.
struct VersionFile
{
    qint64 version = 0;
    QString downloadLink;
    QStringList description;
};

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* ip_parent = nullptr);
    // Where the version file lives and how long its transfer may stall; before the request goes out. The
    // default is "/qtversion.txt" on port 80 of the compiled-in web host, with a 30 s time-out.
    void SetSource(const QUrl& i_url, int i_timeoutMs = Limits::updateStallMs);
    QUrl Source() const { return m_url; }

    // Checks at every login to the server session; the first one sends the request.
    void Init();
    // Sends the request unless one went out already in this run.
    void CheckForNewVersion();
    bool IsSent() const { return m_sent; }
    // The reply has been dealt with: offered, refused or failed.
    bool IsFinished() const { return m_finished; }

    // The body read as a version file: the build number (0 for anything but a decimal number that fits),
    // the download link (empty unless an absolute http or https URL with a host) and the release notes.
    // Version 0 when the file offers nothing.
    static VersionFile ParseVersionFile(const QByteArray& i_body);

signals:
    void NewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description);

public slots:
    void OnConnectedToServer();

private slots:
    void OnReadyRead();
    void OnRequestFinished();

private:
    QNetworkAccessManager m_manager;
    QNetworkReply* mp_reply = nullptr;
    QByteArray m_body;
    QUrl m_url;
    int m_timeoutMs = Limits::updateStallMs;
    bool m_sent = false;
    bool m_tooLong = false;
    bool m_finished = false;
};
