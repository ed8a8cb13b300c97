// The one error of the use cases: what went wrong as a kind the fronts map
// to an exit status or an HTTP status, a stable code a page or an API
// client can show in its own words, and the message as one English line.
// Nothing branches on the message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "store/payroll_store.h"

namespace axe::app {

class Error : public std::runtime_error {
public:
    enum class Kind {
        BadInput,  // the request, a field, a file or a setting is not usable
        NotFound,  // what the request names is not stored (an entry number)
        Conflict,  // the request collides with what is stored (a number taken)
        Unauthorized,  // no one is logged in, or the login or token is not good (any more)
        Forbidden,     // the user may not do this: a role missing, or a rule of duties
        Busy,      // another connection held a lock for longer than the wait
        Database,  // the database is missing, not ours, or failed
        Internal,  // a fault of the tool itself
    };

    // `code`: lower-case words joined by '-', e.g. "amount-format".
    Error(Kind kind, std::string code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(std::move(code)) {}

    Kind kind() const { return kind_; }
    const std::string& code() const { return code_; }

private:
    Kind kind_;
    std::string code_;
};

// A store's failure as the use cases report it: Busy stays busy, every
// other kind is the database's (missing, not ours, refusing a change,
// failing), with a code of its own; its line is the message.
Error storeFailure(const store::StoreError& e);

// Runs a call on the store with its failures as Errors (storeFailure).
template <class F>
decltype(auto) storeCall(F&& call) {
    try {
        return call();
    } catch (const store::StoreError& e) {
        throw storeFailure(e);
    }
}

// Runs a read in one snapshot of the payroll, the store's failures as Errors.
template <class F>
auto inSnapshot(store::PayrollStore& payroll, F&& read) {
    return storeCall([&] {
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        return read(*snapshot);
    });
}

}  // namespace axe::app
