// Writes the store types that components registered for saving to the one state file and reads them back
// once at start-up. It must never cost the user the last good file: a save replaces it only once the new
// file is complete on disk, and a damaged file is kept aside instead of being overwritten later.
#pragma once

#include "store/Data.h"

#include <QString>

#include <map>
#include <set>
#include <utility>
#include <vector>

// A component that acts on the loaded state. Listeners are called once per run, after the state file has
// been read, whether it was read, missing or damaged.
class DataLoadedEventHandler
{
public:
    virtual void DataLoaded() = 0;

protected:
    ~DataLoadedEventHandler() = default;
};

// Raised while writing; caught inside Save, which keeps the old file.
class DataSaveFailure
{
};

// Raised while reading; Load lets the caller see it after keeping the damaged file aside.
class DataLoadFailure
{
};

class DataSaver
{
public:
    DataSaver();
    ~DataSaver();
    DataSaver(const DataSaver&) = delete;
    DataSaver& operator=(const DataSaver&) = delete;

    // Every item of the type is saved.
    void AddSavedType(const char* i_typeName);
    // An item of the type is saved only while it is connected to an item of one of its by-types.
    void AddSavedByConnectionType(const char* i_typeName, const char* i_byTypeName);
    // Handlers make at most one item of the derived type for each item of the loaded type that arrives (a
    // comparison key, say), so a load makes room for them along with the loaded items instead of growing
    // the derived type's index step by step.
    void AddReservedAlongside(const char* i_derivedTypeName, const char* i_loadedTypeName);
    // Listeners are called in the order they registered in; a second registration of one adds nothing.
    void AddDataLoadedEventHandler(DataLoadedEventHandler* ip_listener);

    // Writes a numbered temporary file next to the path and renames it over the path once it is complete
    // and synced. On any failure the old file stays, the temporary file is deleted and one line is logged.
    // Returns whether the file at the path was replaced; callers may ignore it.
    bool Save(const QString& i_path);

    // Checks the whole file before touching the store. A missing file is a first run. A damaged or unreadable
    // file leaves the store as it was, is moved aside to "<path>.damaged" (numbered when taken), the
    // listeners are called as for a first run, and then DataLoadFailure is thrown so that the caller can
    // tell the user. A file as the saver writes it is read twice, to check and to apply, instead of being
    // held in memory; should something else change it in between, what came before the change is loaded
    // and one line says so.
    void Load(const QString& i_path);

    void EmitDataLoaded();

    // The name a damaged state file is kept under: "<path>.damaged", then "<path>.damaged.1", ...
    static QString DamagedFileName(const QString& i_path, int i_number);

private:
    std::set<Type*> m_savedTypes;
    std::map<Type*, std::set<Type*>> m_savedByConnectionTypes;
    std::vector<std::pair<Type*, Type*>> m_reservedAlongside; // derived, loaded
    std::vector<DataLoadedEventHandler*> m_dataLoadedEventHandlers; // in registration order
};

extern DataSaver* dataSaver;
