// The one way runs that share a file take turns on it: every reader's and
// every commit's lock goes through here, in one policy on every system.
//
// A lock is held through an open descriptor and goes with it. Two bytes far
// beyond any container carry it, so that no reading or writing of the data
// ever meets it (Windows' locks keep others from the bytes they cover):
//
// - the gate, which a writer holds from the moment it asks, and a reader
//   passes through on its way in: a writer that waits stops new readers;
// - the file, shared by readers while they verify it, exclusive to one
//   writer while it checks and puts its file in place.
//
// Where the file system has no locks (LockTaken::None), readers read
// unlocked, and what they release is still checked slice by slice; writers
// take turns through a lock file beside the target instead (WriterTurn).
#pragma once

#include <cstdint>
#include <string>

enum class LockTaken : std::uint8_t {
    Held,   // the lock is held
    None,   // the file system keeps no locks
    Failed, // errno says why
};

// A reader's lock on the open file fd: waits while a writer holds the file
// or waits for it, then shares it with other readers.
LockTaken lock_for_reading(int fd);
// A writer's: stops new readers at once, waits for the readers already in
// and for other writers, then holds the file alone.
LockTaken lock_for_writing(int fd);
// Lets go of what fd holds of either lock.
void unlock_file(int fd);

// How long a writer waits for another run's lock file before it gives up
// and names it (a run killed with SIGKILL leaves it behind).
constexpr int LOCK_FILE_PATIENCE_SECONDS = 30;

// A writer's turn at the file at path, open as fd, for its commit: the
// file's writer lock, or, where the file system keeps none, the lock file
// path + ".lock", made only where none is (exclusive creation) and removed
// when the turn ends, also by a terminating signal.
class WriterTurn {
public:
    WriterTurn() = default;
    ~WriterTurn() { End(); }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

    // True once this run may write; false with errno where neither lock can
    // be had, InTheWay() telling that another run's lock file stayed.
    // Taken again for a file reopened at the same path, the lock file
    // already held is kept.
    bool Take(int fd, const std::string& path);
    // Ends the turn: the lock file is removed (a lock goes with its descriptor).
    void End();
    bool InTheWay() const { return in_the_way; }

private:
    std::string lock_file; // the lock file this run made, while it holds it
    bool in_the_way = false;
};

// The platform halves of WriterTurn: makes the lock file at path where none
// is (true), or answers false with errno (EEXIST where one is); and removes it.
bool make_lock_file(const std::string& path);
void remove_lock_file(const std::string& path);
