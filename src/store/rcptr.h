// A reference-counted owning pointer: copies share the object and one count, and the last reference to go
// deletes the object. The count is a plain integer, so an object held this way must never be shared between
// threads (streams, its one user, are used by one thread at a time).
#pragma once

#include <QtGlobal>

template <class OBJECT> class rcptr
{
public:
    rcptr() = default;
    explicit rcptr(OBJECT* ip_object) { Adopt(ip_object); }
    rcptr(const rcptr& i_other) : mp_object(i_other.mp_object), mp_count(i_other.mp_count)
    {
        if (mp_count)
            ++*mp_count;
    }
    rcptr(rcptr&& io_other) noexcept : mp_object(io_other.mp_object), mp_count(io_other.mp_count)
    {
        io_other.mp_object = nullptr;
        io_other.mp_count = nullptr;
    }
    ~rcptr() { Release(); }

    rcptr& operator=(const rcptr& i_other)
    {
        if (this == &i_other)
            return *this;
        // Taking the other's reference before releasing ours keeps self-assignment safe, and assignment from
        // an rcptr that lives inside the object being released.
        OBJECT* lp_object = i_other.mp_object;
        int* lp_count = i_other.mp_count;
        if (lp_count)
            ++*lp_count;
        Release();
        mp_object = lp_object;
        mp_count = lp_count;
        return *this;
    }
    rcptr& operator=(rcptr&& io_other) noexcept
    {
        if (this != &io_other)
        {
            Release();
            mp_object = io_other.mp_object;
            mp_count = io_other.mp_count;
            io_other.mp_object = nullptr;
            io_other.mp_count = nullptr;
        }
        return *this;
    }
    // Takes ownership of a new object with a fresh count of 1, releasing the one held; giving it the object
    // it already holds changes nothing.
    rcptr& operator=(OBJECT* ip_object)
    {
        if (ip_object != mp_object)
        {
            Release();
            Adopt(ip_object);
        }
        return *this;
    }

    OBJECT& operator*() const
    {
        Check();
        return *mp_object;
    }
    OBJECT* operator->() const
    {
        Check();
        return mp_object;
    }
    OBJECT* Get() const { return mp_object; }
    bool IsNull() const { return mp_object == nullptr; }
    // How many rcptr share the object; 0 for an empty pointer.
    int GetCount() const { return mp_count ? *mp_count : 0; }

private:
    void Check() const
    {
        // Kept in release builds: dereferencing nothing is a programming error that must stop at once.
        if (!mp_object)
            qFatal("ASSERT: \"mp_object != 0\" in rcptr");
    }
    void Adopt(OBJECT* ip_object)
    {
        mp_object = ip_object;
        mp_count = ip_object ? new int(1) : nullptr;
    }
// g++ 12 cannot see that copies share one count and reports the last owner's decrement as a use after the
// first owner's delete; the sanitizer build checks the real lifetimes.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    void Release()
    {
        if (mp_count && --*mp_count == 0)
        {
            delete mp_object;
            delete mp_count;
        }
        mp_object = nullptr;
        mp_count = nullptr;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

    OBJECT* mp_object = nullptr;
    int* mp_count = nullptr;
};
