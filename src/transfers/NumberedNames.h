// The numbered names a file takes beside others of its name ("name (2).ext", "name (3).ext", ...) and the
// search for the first free one, which remembers per folder and name how far every name was found taken, so
// that many files of one name cost the search a step each instead of a walk past all the others. It never
// decides what is taken (its caller's test does) and never touches the disk or the store itself.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class NumberedNames
{
public:
    // What holds a name: nothing, an entry of the queue (held until the queue says it let go), or only a
    // file on disk (which the user may delete at any moment, so it is asked again on every search).
    enum class Holder
    {
        none,
        queue,
        diskOnly
    };
    using HolderOf = std::function<Holder(int i_number, const QString& i_name)>;

    // The k-th name for a file: the name itself, then "name (2).ext", "name (3).ext" and so on. The stem is
    // shortened rather than the number cut off when the name is at the file system's limit.
    static QString Numbered(const QString& i_name, int i_number);

    // The first number from 1 up to `i_limit` whose name nothing holds, and that name; the plain name with
    // number 0 when every one is held. The result is what a walk from 1 would give, as long as the queue
    // calls Forget whenever one of its entries lets go of a name in the group. `i_group` is the relative
    // folder whose names the queue's entries hold, `i_kind` tells apart searches with different tests, and
    // `i_diskFolder` the folder the test looks in (a change of it starts the search again). `i_diskStamp`
    // is the folder's last change as the caller trusts it, or c_unknownStamp: while it stays what it was
    // at the last search, no file below it went and the names held only on disk are not tested again.
    // The stamp is asked for only by a search that goes past a free first name, so the common case costs no
    // look at the folder; without a way to ask, it is c_unknownStamp.
    static constexpr qint64 c_unknownStamp = -1;
    using StampOf = std::function<qint64()>;
    std::pair<int, QString> FirstFree(const QString& i_group, const QString& i_kind,
                                      const QString& i_diskFolder, const QString& i_name, int i_limit,
                                      const HolderOf& i_holderOf, const StampOf& i_diskStampOf = {});

    // Keys that tell which names' numbered names may meet: the key of every name Numbered gives for `i_name`
    // (up to `i_limit`, the name itself included) is among them, so two names that share none never
    // contend for a name and their searches may run in either order. A key is the name without its
    // numbers (" (k)" at the end of its stem, however many) and with its extension; a name no number makes
    // too long has that one key, a longer one, whose stem each count of digits cuts at another place, one
    // more per count. Keys are hashes: two that collide only make more names count as contending.
    static std::vector<size_t> ContendingKeys(const QString& i_name, int i_limit);
    static size_t KeyOf(const QString& i_name);

    // An entry of the queue let go of a name in the group: its searches start from the name again.
    void Forget(const QString& i_group);
    void ForgetAll() { m_groups.clear(); }

    // How many names the searches have tested so far: the work they did, for tests and benchmarks that hold
    // it to what a name may cost.
    quint64 NamesTested() const { return m_tested; }
    // How many times the searches asked for a folder's stamp.
    quint64 StampsRead() const { return m_stampsRead; }

private:
    struct Search
    {
        QString diskFolder;
        // The folder's stamp when the names held on disk were last tested.
        qint64 diskStamp = c_unknownStamp;
        // Every number below this one was held when last looked at.
        int next = 1;
        // Those of them held only by a file on disk.
        std::vector<int> diskOnly;
        // names[k - 1] is the k-th name: building one is not cheap for a name at the length limit.
        std::vector<QString> names;
    };

    const QString& NameOf(Search& io_search, const QString& i_name, int i_number);
    Holder Test(const HolderOf& i_holderOf, int i_number, const QString& i_name);

    // Relative folder, then kind and name.
    QHash<QString, QHash<QString, Search>> m_groups;
    quint64 m_tested = 0;
    quint64 m_stampsRead = 0;
};
