// Writes the store types that components registered for saving to the one state file and reads them back
// once at start-up. It must never cost the user the last good file: a save replaces it only once the new
// file is complete on disk, and a damaged file is kept aside instead of being overwritten later.
#pragma once

#include "store/Data.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <map>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class MomentLeftovers;
class QTimer;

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
    // Waits for a save in progress first.
    bool Save(const QString& i_path);

    // The periodic save, without holding the caller's thread for long: the file's bytes are made a slice of
    // the shared turn budget at a time (TurnScheduler), and they are the store as it stood when this call
    // was made, whatever changes between slices (an unchanged store gives byte for byte what Save writes);
    // a worker writes them the way Save does; a failure is logged on the GUI thread. Waits for a save in
    // progress first. Returns false when no save could be begun.
    bool SaveInBackground(const QString& i_path);
    // The five-minute step: the store's collection of unreachable items a slice per turn (see
    // Data::StepCollection), then SaveInBackground. A save asked for meanwhile, WaitForSave included, first
    // finishes the collection at once.
    void CollectAndSaveInBackground(const QString& i_path);
    // Runs the next slice of the save in progress, asking i_enough (with the count of times asked, every few
    // hundred items) whether to stop; null runs it to the end. True while the save is still being made. A
    // step that fails, by what it throws too (i_enough's included), ends the save as a failed write does.
    bool StepSave(const std::function<bool(size_t)>& i_enough);
    // Makes what is left of a save in progress at once and returns once it is on disk.
    void WaitForSave();
    // The bytes of the file that the save in progress holds in memory, not yet in its temporary file: at
    // most one block, whatever the size of the store (for tests and benchmarks).
    size_t SaveBytesInMemory() const;
    // Whether a save is being made or written (for benchmarks).
    bool IsSaving() const { return mp_collecting || mp_sliced || m_saveRunning.load(); }
    // What ended saves still hold (records of the changes made during them, items removed meanwhile), freed
    // over later turns (for tests and diagnostics).
    size_t SaveLeftoverCount() const;

    // Checks the whole file before touching the store. A missing file is a first run. A damaged or unreadable
    // file leaves the store as it was, is moved aside to "<path>.damaged" (numbered when taken), the
    // listeners are called as for a first run, and then DataLoadFailure is thrown so that the caller can
    // tell the user. A file as the saver writes it is read twice, to check and to apply, instead of being
    // held in memory; should it change or fail in between, what the load did is undone and the file is
    // taken as damaged: a load either completes or leaves the store as it was.
    void Load(const QString& i_path);

    // How the last Load went, for diagnostics and benchmarks: a file as the saver writes it must take the
    // sequential path, which holds no copy of the file.
    enum class LoadPath
    {
        None, // no file, or no load yet
        Sequential,
        General,
        Damaged
    };
    LoadPath LastLoadPath() const { return m_lastLoad; }

    void EmitDataLoaded();

    // ---- saving soon after the user's own changes ----
    // The periodic save alone would let a crash take everything the user set up since the last one (on a
    // first run, the account itself). Once given the state file's path, which the main window does after the
    // load, SetupChanged makes a save, written as the periodic one is, once no change has come for
    // setupQuietMs, and at the latest setupLatestMs after the first change not yet in a save: a burst of
    // changes costs one save, and a crash loses no more than those seconds. A save begun for any reason
    // takes the changes made before it with it. The due time is read from the clock (Now), so a test moves
    // the clock and fires the timer.
    static constexpr qint64 setupQuietMs = 2000;
    static constexpr qint64 setupLatestMs = 6000;
    // An empty path stops saving on changes.
    void SaveSoonAfterSetupChanges(const QString& i_path);
    // Costs a clock read: it is called once per download of a pushed folder.
    void SetupChanged();
    // Whether a change waits for its save.
    bool IsSetupSavePending() const { return m_setupFirstChangeMs >= 0; }
    // Delivers the timer's wake-up now, exactly as the running timer would: the save begins only if the
    // clock says it is due.
    void FireSetupSaveTimer();

    // Makes a written file, then its folder, durable: fsync by default (0, or -1 with errno set). A harness
    // that saves thousands of times installs one that leaves that to the kernel; null restores fsync.
    typedef int (*FileSync)(int i_fd);
    static void SetFileSync(FileSync ip_sync);

    // The name a damaged state file is kept under: "<path>.damaged", then "<path>.damaged.1", ...
    static QString DamagedFileName(const QString& i_path, int i_number);

private:
    std::set<Type*> m_savedTypes;
    std::map<Type*, std::set<Type*>> m_savedByConnectionTypes;
    std::vector<std::pair<Type*, Type*>> m_reservedAlongside; // derived, loaded
    std::vector<DataLoadedEventHandler*> m_dataLoadedEventHandlers; // in registration order
    LoadPath m_lastLoad = LoadPath::None;
    struct SlicedSave;
    // Syncs the completely written temporary file and renames it over the path on a worker thread.
    void ReplaceInBackground(const QString& i_path, int i_fd, const QByteArray& i_temporaryPath);

    std::unique_ptr<SlicedSave> mp_sliced;
    // Ends the sliced save now; what its moment held is freed over later turns, by one task for every save.
    void EndSlicedSave();
    // What ended saves' moments still hold, freed by the process's leftover queue.
    std::unique_ptr<MomentLeftovers> mp_leftovers;
    struct SlicedCollect;
    std::unique_ptr<SlicedCollect> mp_collecting;
    // Finishes a collection the five-minute step began and begins its save; false when there was none.
    bool FinishCollecting();
    // One slice of the store's collection; false once it is through, or once it failed (logged): the save
    // goes on either way.
    bool StepCollecting(const std::function<bool(size_t)>& i_enough);
    std::thread m_saving;
    std::atomic<bool> m_saveRunning{false};

    // A save is about to take the store as it stands: every change made so far goes with it, when it goes
    // to the state file.
    void SetupSaveBegins(const QString& i_path);
    void OnSetupSaveTimer();
    QString m_setupPath;
    std::unique_ptr<QTimer> mp_setupTimer;
    qint64 m_setupFirstChangeMs = -1; // -1: no change waits
    qint64 m_setupLastChangeMs = -1;
};

extern DataSaver* dataSaver;

// Where the user changes by hand something the state file keeps (the account, an option, a share, the user
// list or a group, a download added or removed), the component says so here; network-driven changes (user
// statuses, transfer progress, counters) never do. Nothing happens while no saver saves on changes.
void SetupChanged();
