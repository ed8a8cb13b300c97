/*
 * Turns a StoreError into the Error that storeCall, and inSnapshot through it, throws in its
 * place.
 */
#include "app/error.h"

#include "store/payroll_store.h"

namespace axe::app {

Error storeFailure(const store::StoreError& e) {
    using K = store::StoreError::Kind;
    switch (e.kind()) {
        case K::NotFound:
            return Error(Error::Kind::Database, "database-not-found", e.what());
        case K::NotOurs:
            return Error(Error::Kind::Database, "database-not-ours", e.what());
        case K::Busy:
            return Error(Error::Kind::Busy, "database-locked", e.what());
        case K::Constraint:
            return Error(Error::Kind::Database, "database-constraint", e.what());
        // Breaks instead of returning, so the last return also covers a kind with no case here,
        // which would be reported as database-io.
        case K::Io:
            break;
    }
    return Error(Error::Kind::Database, "database-io", e.what());
}

}  // namespace axe::app
