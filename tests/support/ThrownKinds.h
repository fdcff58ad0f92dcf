// The kinds of exception a handler or step may throw, as a test table: the store's own kind (a new object,
// as the store throws it), a standard exception, or anything else. Whatever catches must survive each.
#pragma once

#include "store/StoreBasics.h"

#include <QString>
#include <QtTest>

#include <array>
#include <stdexcept>

[[noreturn]] inline void Throw(const QString& i_kind)
{
    if (i_kind == QLatin1String("store"))
        throw new TypeNotFoundException;
    if (i_kind == QLatin1String("standard"))
        throw std::runtime_error("handler failed");
    throw 7;
}

struct ThrownKind
{
    const char* tag;
    const char* kind;
};

// For a table that crosses the kinds with cases of its own.
inline const std::array<ThrownKind, 3>& ThrownKinds()
{
    static const std::array<ThrownKind, 3> s_kinds{
        {{"store exception", "store"}, {"standard exception", "standard"}, {"anything", "other"}}};
    return s_kinds;
}

inline void AddThrownKinds()
{
    QTest::addColumn<QString>("thrown");
    for (const ThrownKind& l_kind : ThrownKinds())
        QTest::newRow(l_kind.tag) << QString::fromLatin1(l_kind.kind);
}
