// SQLite's failures as the store's: a kind from the result code, and one
// line a user can read.
#pragma once

#include <utility>

#include "db/sqlite/sqlite_db.h"
#include "store/payroll_store.h"
#include "store/sqlite/schema.h"

namespace axe::store {

// "database error: " and SQLite's message (for a lock that outlasted the
// wait, the line naming the holder).
StoreError storeErrorOf(const sqlite::Error& e);
// The open error's own line.
StoreError storeErrorOf(const schema::OpenError& e);

// Runs f and throws what it throws, but SQLite's errors as StoreError.
template <class F>
decltype(auto) guarded(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const sqlite::Error& e) {
        throw storeErrorOf(e);
    } catch (const schema::OpenError& e) {
        throw storeErrorOf(e);
    }
}

}  // namespace axe::store
