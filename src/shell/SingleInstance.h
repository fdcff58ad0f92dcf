// The one-instance-per-user rule: a lock file named after the application id and the user in the user's
// runtime folder, held for the whole run. It only answers whether this process may run; it never signals or
// talks to the instance that holds the lock.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

class SingleInstance
{
public:
    explicit SingleInstance(const QString& i_applicationId);
    // True when this process holds the lock (no other instance of the user runs). A lock left by a process
    // that died is taken over.
    bool TryLock();
    QString LockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> mp_lock;
};
