// The people of a payroll office: its users and their roles, who acts in
// each command and request, the rights each role gives, personal tokens
// and the service's sessions. A payroll with no users keeps the tool as it
// was before users: everyone may do everything, named as the OS or
// database user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "store/payroll_store.h"

namespace axe::app {

using store::PayrollStore;

enum class Role : unsigned { Clerk = 1, Approver = 2, Admin = 4 };

// Role names as typed and stored ("clerk", "approver", "admin"), joined
// by ','; and back. Throws Error (BadInput, "role") for an unknown name.
std::string roleNames(unsigned roles);
unsigned parseRoles(const std::vector<std::string>& names);

// Who acts.
struct Actor {
    std::string name;     // UTF-8: the stored user, or the OS / database user
    std::string display;  // the user's display name ("" none)
    unsigned roles = 0;
    bool open = false;  // the payroll has no users: everything is allowed
    bool has(Role r) const { return open || (roles & static_cast<unsigned>(r)) != 0; }
};

// Throws Error (Forbidden, "role-required") saying what needs which role.
void requireRole(const Actor& actor, Role role, const std::string& what);

struct User {
    std::string name, display;
    unsigned roles = 0;
    bool active = true;
    bool hasPassword = false;
    std::string created, changed;  // UTC ISO 8601
};

// Whether the payroll has users (a disabled one counts).
bool hasUsers(PayrollStore& payroll);
std::vector<User> listUsers(PayrollStore& payroll);

// Who a command of the tool acts as: the stored user of that name (the OS
// user on SQLite, the database role on PostgreSQL: `login`), with its
// roles; on a payroll with no users, `login` with every right. A name no
// user has, or a disabled user, has no role.
Actor localActor(PayrollStore& payroll, const std::string& login);

// --- managing users (an admin's; anyone's for the first user, who must be an admin)

// Throws Error: BadInput ("user-name", "role", "password"), Conflict
// ("user-exists"), Forbidden.
void addUser(PayrollStore& payroll, const Actor& by, const std::string& name, const std::string& display,
             unsigned roles, const std::optional<std::string>& password);
// Throws Error (NotFound, "unknown-user"), Forbidden.
void disableUser(PayrollStore& payroll, const Actor& by, const std::string& name);
// The user's own password, or any user's for an admin.
void setPassword(PayrollStore& payroll, const Actor& by, const std::string& name, const std::string& password);
// A new personal token of the user, shown this once: only its hash is kept.
std::string newToken(PayrollStore& payroll, const Actor& by, const std::string& name);
// Revokes every personal token of the user; how many were good.
size_t revokeTokens(PayrollStore& payroll, const Actor& by, const std::string& name);

// --- the service ---------------------------------------------------------------

// The user of a personal token. Throws Error (Unauthorized, "token") when
// it is unknown, revoked or its user disabled.
Actor tokenActor(PayrollStore& payroll, const std::string& token);

struct Session {
    std::string id;    // the cookie's value, shown only to its browser
    std::string csrf;  // to be sent back with every request that changes something
    std::string expires;
    Actor actor;
};

// How many failed logins lock a name, and for how long.
inline constexpr int kLoginFailures = 5;
inline constexpr int kLoginLockMinutes = 15;

// Logs the user in from the address. Throws Error (Unauthorized:
// "login" for a wrong name or password or a disabled user, "login-locked"
// after kLoginFailures failures of the name, or of the address, within
// kLoginLockMinutes). Every failure is audited with the name tried and the
// address; no password is.
Session login(PayrollStore& payroll, const std::string& name, const std::string& password,
              const std::string& address);
// The session of a cookie's id; nullopt when there is none, it expired or
// was ended, or its user is disabled.
std::optional<Session> sessionOf(PayrollStore& payroll, const std::string& id);
void logout(PayrollStore& payroll, const std::string& id);

// Whether two secrets are equal, in a time that does not tell where they differ.
bool sameSecret(const std::string& a, const std::string& b);

// --- the audit of what people do -------------------------------------------------

// One audit record of an action on a row (number 0: none) or on the payroll.
store::AuditRecord actionRecord(const Actor& actor, const std::string& action, int64_t number,
                                const std::string& employee, const std::string& detail);

}  // namespace axe::app
