// The state file's common case, loaded fast: a file as this program writes it, whose item numbers run 1, 2,
// 3 ... in the order the records lie and whose pairs come in increasing order, each once. It reads the file
// twice through one small block of memory, once to check all of it and once to apply it, and keeps nothing
// per item but the item's four-byte place in the arena; it never takes a file that the general loader would
// read differently, and never logs unless it applies the file.
#pragma once

#include "store/Data.h"
#include "store/StateFileReading.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LoadUndo;

class SequentialStateFile
{
public:
    // The file stays open and owned by the caller; its size is the one the caller saw.
    SequentialStateFile(int i_fd, qint64 i_size);
    ~SequentialStateFile();
    SequentialStateFile(const SequentialStateFile&) = delete;
    SequentialStateFile& operator=(const SequentialStateFile&) = delete;

    // Whether the whole file is such a file and undamaged. Touches nothing and logs nothing; a false
    // answer sends the file to the general loader, which decides on damage and logs.
    bool Check();

    // Logs what the general loader would log for the file, then creates its items in increasing number
    // order and makes its connections in increasing pair order, exactly as the general loader does.
    // Should the file change or fail between the check and this reading of it, what the load made and broke
    // so far is undone, nothing is logged, and false says the file is to be taken as damaged.
    // Each (derived, loaded) pair of types gets room for as many more derived items as loaded ones arrive.
    bool Apply(const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside);

private:
    struct Run
    {
        Type* type; // null for a type this program does not declare
        bool isNull;
        qint32 first; // the number of its first item
        qint32 count;
    };

    void CheckTypes();
    bool CheckPairs();
    const Run* RunOf(qint32 i_number) const;
    void LogSkipped() const;
    void ReadTypeRecord(const Run& i_run);
    void CreateRun(const Run& i_run);
    void ConnectPairs();

    std::unique_ptr<FileWindow> mp_window;
    std::vector<Run> m_runs; // one per type record, in file order, which is number order
    qint32 m_itemCount = 0;
    qint64 m_pairCount = 0;
    // Logged only once the file is applied.
    StateFileFormat::UnknownTypes m_unknownTypes{false};
    StateFileFormat::RelatedTypes m_relatedTypes;
    std::unique_ptr<uint32_t[]> m_items;              // by item number: the item's arena reference, or 0
    std::vector<bool> m_created;                      // by item number: made by this load
    LoadUndo* mp_undo = nullptr;                      // while applying
};
