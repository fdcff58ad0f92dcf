// The small vocabulary every store header shares: the three enumerations, the five exceptions and the
// forward declarations. Holds no state and never touches the store itself.
#pragma once

#include <cstdint>

class Data;
class Type;
class Item;
class ItemPtr;
class ItemSet;
class PathNode;

// Passed by value as plain 32-bit numbers: 0 One (a new partner replaces the old one), 1 Many.
typedef std::int32_t OneOrMany;
// 0 root, 1 kept while reachable and passing reachability on, 2 kept while reachable and passing nothing on.
typedef std::int32_t Primacy;
// How a path step relates to its parent step: 0 connected and triggering, 1 connected, 2 being connected
// now, 3 not connected and triggering, 4 not connected, 5 being disconnected now.
typedef std::int32_t PathNodeRelation;

// Programming errors in the use of the store. Each is thrown as a pointer to a new object and nothing in the
// program catches it: a build that throws one has a bug to fix, not a condition to handle. The one place
// that must survive one, the runner of sliced tasks, catches the common base and logs what it says.
class StoreUseException
{
public:
    virtual ~StoreUseException() = default;
    virtual const char* What() const = 0;
};
class TypeAlreadyExistsException : public StoreUseException
{
public:
    const char* What() const override { return "a type declared twice"; }
};
class TypeNotFoundException : public StoreUseException
{
public:
    const char* What() const override { return "an unknown type name"; }
};
class AlreadyRelatedException : public StoreUseException
{
public:
    const char* What() const override { return "types related twice"; }
};
class NotRelatedException : public StoreUseException
{
public:
    const char* What() const override { return "types that are not related"; }
};
class NullTypeException : public StoreUseException
{
public:
    const char* What() const override { return "a value of a type without values"; }
};
