// Stand-in for the settings' update checker, with the start-up and login steps the shell calls. It fetches
// nothing and never reports a new version; the real checker replaces it.
#pragma once

#include <QObject>
#include <QStringList>

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* ip_parent = nullptr);
    void Init();

signals:
    void NewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description);

public slots:
    void OnConnected();
};
