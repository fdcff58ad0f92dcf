// What a test reads of its own process to assert a bound on what a stranger can make it hold: resident
// memory and open descriptors, straight from /proc. Never a timing.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// The sanitizers' allocator keeps freed memory aside for a while, so resident memory says little about what
// the code under test holds there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SANITIZED_ALLOCATOR)
#define SANITIZED_ALLOCATOR 1
#endif

// VmRSS from /proc/self/status, in KiB; -1 when it cannot be read.
inline long ResidentKiB()
{
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n'))
        if (l_line.startsWith("VmRSS:"))
            return l_line.mid(6).simplified().split(' ').value(0).toLong();
    return -1;
}

inline int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}
