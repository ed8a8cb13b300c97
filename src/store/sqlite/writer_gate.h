// Writers taking turns on a payroll database. SQLite hands its write lock
// to whoever asks first once it is free, and an import asks again a few
// microseconds after each commit: a clerk's `add` could wait out the whole
// import. So interactive writers announce themselves at a gate while they
// wait and work, and a bulk writer lets them in between its units.
//
// The gate is one byte of the database file itself, far past SQLite's own
// lock bytes (which start at 1 GiB), locked with open-file-description
// locks: an announcing writer holds a read lock on it; a bulk writer asks
// whether a write lock could be placed, which is refused while anyone
// announces. Nothing is written to the file and no file is made beside it.
// Only the fairness between writers rests on the gate: the check-and-store
// unit is still SQLite's immediate transaction.
#pragma once

#include <optional>

#include "db/sqlite/sqlite_db.h"

namespace axe::store {

// An interactive writer's announcement, from before it asks for the write
// lock until its unit ends. Announcing cannot fail the writer: without a
// gate (no file, no such locks) it just takes its turn as SQLite gives it.
class WriterTurn {
public:
    explicit WriterTurn(sqlite::Db& db);
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    ~WriterTurn() { release(); }
    void release();

private:
    int fd_ = -1;
};

// One interactive writer's unit: its turn at the gate and an immediate
// transaction, rolled back unless commit() ran. A begin or a commit that
// fails because the database stayed locked throws StoreError(Busy) with
// the one line that says who held it; any other failure is the
// sqlite::Error itself.
class WriterUnit {
public:
    explicit WriterUnit(sqlite::Db& db);
    WriterUnit(const WriterUnit&) = delete;
    WriterUnit& operator=(const WriterUnit&) = delete;
    void commit();

private:
    WriterTurn turn_;
    std::optional<sqlite::Transaction> tx_;
};

// Called by a bulk writer after each of its units: while any writer
// announces itself, waits for them (about 2 s at most, so that a stream of
// clerks cannot hold the bulk writer up for good). From the first call on,
// this process is a bulk writer and its own units announce nothing, so
// that two imports at once do not keep yielding to each other.
void yieldToWaitingWriters(sqlite::Db& db);

}  // namespace axe::store
