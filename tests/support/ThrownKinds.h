// The kinds of exception a handler or step may throw, as a test table: the store's own kind (a new object,
// as the store throws it), a standard exception, or anything else. Whatever catches must survive each.
#pragma once

#include "store/StoreBasics.h"

#include <QString>
#include <QtTest>

#include <stdexcept>

[[noreturn]] inline void Throw(const QString& i_kind)
{
    if (i_kind == QLatin1String("store"))
        throw new TypeNotFoundException;
    if (i_kind == QLatin1String("standard"))
        throw std::runtime_error("handler failed");
    throw 7;
}

inline void AddThrownKinds()
{
    QTest::addColumn<QString>("thrown");
    QTest::newRow("store exception") << QStringLiteral("store");
    QTest::newRow("standard exception") << QStringLiteral("standard");
    QTest::newRow("anything") << QStringLiteral("other");
}
