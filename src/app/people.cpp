/*
 * Keeps the users of the tool, their roles, passwords, personal tokens and login sessions, and
 * turns each way of identifying oneself into an Actor that requireRole can judge. Changes run
 * through inPayrollUnit, which writes the rows and the audit record, where there is one, in one
 * unit and commits them together. Tokens and session ids are handed out once in the clear and
 * stored only as hashes, so a lookup hashes what the caller presents. The user's row is read again
 * at each token or session check, which makes a disabled user or a changed role count at once.
 */
#include "app/people.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "app/rows.h"
#include "app/shown.h"
#include "support/latin1.h"

namespace axe::app {

namespace {

using store::MasterRow;

// The position of a name is its bit in the role mask: clerk 1, approver 2, admin 4. The values of
// Role have to follow the same order, since requireRole turns a Role back into its name through
// this list.
constexpr const char* kRoleNames[] = {"clerk", "approver", "admin"};

// Columns of AXE_USUARIO, AXE_TOKEN and AXE_SESION (store::usersTable()...).
enum UserColumn { kName, kDisplay, kRoles, kState, kPassword, kCreated, kChanged };
// A token without a value in the last column is in force; revokeTokens puts the time there.
enum TokenColumn { kTokenHash, kTokenUser, kTokenCreated, kTokenRevoked };
// The id and the CSRF token are both held as hashes. Expiry is the one column that changes after
// login.
enum SessionColumn { kSessionHash, kSessionUser, kSessionCsrf, kSessionCreated, kSessionExpires };

// How long a session lasts: a working day.
constexpr auto kSessionLife = std::chrono::hours(10);

void sodiumReady() {
    // A function-local static is initialised once, even with several threads. sodium_init gives 1
    // when the library was already started, so only a negative result is a failure.
    static const int ready = sodium_init();
    if (ready < 0) throw Error(Error::Kind::Internal, "crypto", "the password library could not start");
}

// The fixed width and the closing Z make two such texts sort as the times do. Login passes one as
// the start of its search, and sessionOf compares expiry times as text.
std::string utcAt(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    // The _r form writes into our own tm; gmtime would share one static buffer between threads.
    gmtime_r(&t, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

// 32 random bytes as URL-safe base64 without padding (43 characters).
std::string randomSecret() {
    sodiumReady();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The length includes the closing zero, 44 bytes for 43 characters, so the array can be
    // returned as a string as it stands.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

// Tokens and session ids are random and long: a fast keyed-less hash is
// what keeps them out of the tables in the clear.
std::string secretHash(const std::string& secret) {
    sodiumReady();
    // No salt and no key: the same secret gives the same hash each time, which is what lets a
    // token or session row be found by it.
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                       nullptr, 0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

// A session's CSRF token follows from its id, so that the page can be
// given it again after a reload without the token being kept anywhere.
std::string csrfOf(const std::string& sessionId) { return secretHash("csrf:" + sessionId); }

// The result carries its own random salt and cost settings, so hashing the same password twice
// gives two different texts. Compare only through passwordMatches, never with ==.
std::string passwordHash(const std::string& password) {
    sodiumReady();
    char out[crypto_pwhash_STRBYTES];
    // A nonzero result here means the memory the hash needs could not be had.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw Error(Error::Kind::Internal, "crypto", "out of memory while hashing the password");
    }
    return out;
}

bool passwordMatches(const std::string& hash, const std::string& password) {
    sodiumReady();
    // A user without a hash can match no password. The library returns 0 for a match.
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// A hash to check wrong names against, so that a name that does not exist
// takes as long to refuse as a wrong password.
const std::string& decoyHash() {
    // Made on first use and kept for the life of the process, from a random secret that is then
    // dropped.
    static const std::string hash = passwordHash(randomSecret());
    return hash;
}

// NULL and an empty text look the same through this. Where the difference counts, as for the
// revoked time, the callers look at the cell itself. A row too short for the column throws.
std::string text(const MasterRow& row, size_t column) { return row.at(column).value_or(""); }

User userOf(const MasterRow& row) {
    User u;
    u.name = text(row, kName);
    u.display = text(row, kDisplay);
    // The names joined by ','; one the tool does not know gives no right.
    const std::string roles = text(row, kRoles);
    // For "clerk,admin" the first pass takes 0 to 5 and sets bit 0, the second takes 6 to 11 and
    // sets bit 2, and 12 is past the size of 11, so the mask is 5. An empty text makes one pass
    // that matches nothing.
    for (size_t from = 0; from <= roles.size();) {
        const size_t to = std::min(roles.find(',', from), roles.size());
        const std::string_view name = std::string_view(roles).substr(from, to - from);
        for (size_t i = 0; i < std::size(kRoleNames); ++i) {
            if (name == kRoleNames[i]) u.roles |= 1u << i;
        }
        from = to + 1;
    }
    // Any state other than "disabled", NULL included, counts as active.
    u.active = text(row, kState) != "disabled";
    u.hasPassword = row.at(kPassword).has_value() && !row.at(kPassword)->empty();
    u.created = text(row, kCreated);
    u.changed = text(row, kChanged);
    return u;
}

// A disabled user becomes an actor with no roles, so a caller that skips the active test still
// grants nothing through the mask.
Actor actorOf(const User& u) { return Actor{u.name, u.display, u.active ? u.roles : 0u, false}; }

// Runs a change of the tool's own tables in one unit, committed when the
// change returns.
template <class F>
auto inPayrollUnit(PayrollStore& payroll, F&& change) {
    // A throw from `change` leaves before commit, so a refusal halfway through stores none of what
    // was written before it.
    return storeCall([&] {
        const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
        // A void result cannot be kept in a variable until after the commit, hence the two
        // branches.
        if constexpr (std::is_void_v<decltype(change(*unit))>) {
            change(*unit);
            unit->commit();
        } else {
            auto result = change(*unit);
            unit->commit();
            return result;
        }
    });
}

// For callers that have their own answer to a missing user; userRow below throws instead.
std::optional<User> userNamed(store::ReadUnit& unit, const std::string& name) {
    const auto row = unit.ownRow(store::usersTable(), name);
    if (!row) return std::nullopt;
    return userOf(*row);
}

// A name as a user logs in with and the audit shows it: letters, digits
// and . _ - @, at most 64, not starting with a sign.
void checkUserName(const std::string& name) {
    // The empty test guards name[0]. A leading dash or point is refused, while _ and @ may stand
    // first.
    const bool ok = !name.empty() && name.size() <= 64 && name[0] != '-' && name[0] != '.' &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '.' || c == '_' || c == '-' || c == '@';
                    });
    if (!ok) {
        throw Error(Error::Kind::BadInput, "user-name",
                    "user name \"" + shownValue(name) +
                        "\": letters, digits and . _ - @ only, at most 64, not starting with . or -");
    }
}

void checkPassword(const std::string& password) {
    if (password.size() < 10) {
        throw Error(Error::Kind::BadInput, "password", "a password needs at least 10 characters");
    }
    if (password.size() > 1024) throw Error(Error::Kind::BadInput, "password", "a password has at most 1024 bytes");
}

// The user's row, or NotFound.
MasterRow userRow(store::ReadUnit& unit, const std::string& name) {
    // Also called for its check alone, by newToken and revokeTokens, which ignore the row.
    auto row = unit.ownRow(store::usersTable(), name);
    if (!row) throw Error(Error::Kind::NotFound, "unknown-user", "no user \"" + shownValue(name) + "\"");
    return *row;
}

// Writes the whole row, so a change starts from the row as read and alters only its own cells. The
// earlier row is not needed here.
void putUserRow(store::WriteUnit& unit, const MasterRow& row) {
    MasterRow before;
    unit.putOwnRow(store::usersTable(), row, before);
}

}  // namespace

// Writes the form that userOf splits again, without blanks after the comma: 5 gives "clerk,admin"
// and 0 gives an empty text.
std::string roleNames(unsigned roles) {
    std::string out;
    for (size_t i = 0; i < std::size(kRoleNames); ++i) {
        if ((roles & (1u << i)) != 0) out += (out.empty() ? "" : ",") + std::string(kRoleNames[i]);
    }
    return out;
}

// Unlike userOf, which passes over an unknown name in a stored row, this refuses one. A repeated
// name changes nothing, and an empty list gives 0, which addUser rejects.
unsigned parseRoles(const std::vector<std::string>& names) {
    unsigned roles = 0;
    for (const std::string& n : names) {
        bool found = false;
        for (size_t i = 0; i < std::size(kRoleNames); ++i) {
            if (n == kRoleNames[i]) {
                roles |= 1u << i;
                found = true;
            }
        }
        if (!found) {
            throw Error(Error::Kind::BadInput, "role",
                        "unknown role \"" + shownValue(n) + "\" (roles: clerk, approver, admin)");
        }
    }
    return roles;
}

// Returns quietly when the actor has the role, and throws Forbidden otherwise; callers put it
// ahead of the work it guards.
void requireRole(const Actor& actor, Role role, const std::string& what) {
    if (actor.has(role)) return;
    const std::string needed = roleNames(static_cast<unsigned>(role));
    const std::string has = roleNames(actor.roles);
    throw Error(Error::Kind::Forbidden, "role-required",
                what + " needs the role " + needed + "; " + shownValue(actor.name) +
                    (has.empty() ? std::string(" has no role") : " has " + has));
}

bool hasUsers(PayrollStore& payroll) {
    return inSnapshot(payroll, [](store::ReadUnit& unit) { return !unit.ownRows(store::usersTable()).empty(); });
}

std::vector<User> listUsers(PayrollStore& payroll) {
    return inSnapshot(payroll, [](store::ReadUnit& unit) {
        std::vector<User> users;
        for (const MasterRow& row : unit.ownRows(store::usersTable())) users.push_back(userOf(row));
        return users;
    });
}

// Without a login name the database user stands in. While there are no users at all the actor is
// marked open; once there are some, an unknown name gets no role.
Actor localActor(PayrollStore& payroll, const std::string& login) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) {
        const std::string name = login.empty() ? unit.databaseUser() : login;
        if (unit.ownRows(store::usersTable()).empty()) return Actor{name, "", 0, true};
        const auto user = userNamed(unit, name);
        if (!user) return Actor{name, "", 0, false};
        return actorOf(*user);
    });
}

// The action is also written as the verdict. The row's state is cleared so that the record shows
// none, whatever a fresh record starts with.
store::AuditRecord actionRecord(const Actor& actor, const std::string& action, int64_t number,
                                const std::string& employee, const std::string& detail) {
    store::AuditRecord r;
    r.when = utcNow();
    r.user = actor.name;
    r.action = action;
    r.detail = detail;
    r.number = number;
    r.verdict = action;
    r.row.employee = employee;
    r.row.state.clear();
    return r;
}

void addUser(PayrollStore& payroll, const Actor& by, const std::string& name, const std::string& display,
             unsigned roles, const std::optional<std::string>& password) {
    checkUserName(name);
    if (roles == 0) throw Error(Error::Kind::BadInput, "role", "a user needs at least one role (--role)");
    if (password) checkPassword(*password);
    if (display.size() > 200) throw Error(Error::Kind::BadInput, "user-display", "a display name has at most 200 bytes");
    // Hashing is slow by design, so it is done before the write unit is opened.
    const std::optional<std::string> hash = password ? std::optional<std::string>(passwordHash(*password)) : std::nullopt;
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        // Asked inside the unit that adds the row, so the answer and the insert belong to the same
        // unit.
        const bool first = unit.ownRows(store::usersTable()).empty();
        if (first && (roles & static_cast<unsigned>(Role::Admin)) == 0) {
            throw Error(Error::Kind::BadInput, "first-user-admin",
                        "the first user must be an admin (--role admin), or nobody could manage users");
        }
        // The first user needs no admin behind them, as there is none yet to ask.
        if (!first) requireRole(by, Role::Admin, "adding a user");
        // putOwnRow can replace a row, so without this test adding a known name would overwrite
        // that user's roles and password.
        if (unit.ownRow(store::usersTable(), name)) {
            throw Error(Error::Kind::Conflict, "user-exists", "user \"" + name + "\" exists already");
        }
        const std::string now = utcNow();
        // The cells follow UserColumn. Without a password the hash is NULL, and login then refuses
        // the user; created and changed start out equal.
        putUserRow(unit, {name, display, roleNames(roles), std::string("active"), hash, now, now});
        unit.audit(actionRecord(by, "user", 0, "", "added " + name + " (" + roleNames(roles) + ")"));
    });
}

// The row stays, so the name cannot be added again. Tokens and sessions are not touched:
// tokenActor and sessionOf look at the user's state each time and refuse from then on.
void disableUser(PayrollStore& payroll, const Actor& by, const std::string& name) {
    requireRole(by, Role::Admin, "disabling a user");
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        MasterRow row = userRow(unit, name);
        row[kState] = "disabled";
        row[kChanged] = utcNow();
        putUserRow(unit, row);
        unit.audit(actionRecord(by, "user", 0, "", "disabled " + name));
    });
}

void setPassword(PayrollStore& payroll, const Actor& by, const std::string& name, const std::string& password) {
    // Users may set their own password without being admin. An open actor goes through the role
    // check even under the same name.
    if (by.name != name || by.open) requireRole(by, Role::Admin, "setting another user's password");
    checkPassword(password);
    const std::string hash = passwordHash(password);
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        MasterRow row = userRow(unit, name);
        row[kPassword] = hash;
        row[kChanged] = utcNow();
        putUserRow(unit, row);
        unit.audit(actionRecord(by, "user", 0, "", "password of " + name + " set"));
    });
}

// The clear token exists only in the return value. The table gets its hash and the audit only the
// fact, so a lost token has to be replaced by a new one.
std::string newToken(PayrollStore& payroll, const Actor& by, const std::string& name) {
    if (by.name != name || by.open) requireRole(by, Role::Admin, "making another user's token");
    const std::string token = "axe_" + randomSecret();
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        // Called to throw if the user does not exist; otherwise a token could be stored for
        // nobody.
        userRow(unit, name);
        MasterRow before;
        unit.putOwnRow(store::tokensTable(), {secretHash(token), name, utcNow(), std::nullopt}, before);
        unit.audit(actionRecord(by, "user", 0, "", "personal token of " + name + " made"));
    });
    return token;
}

size_t revokeTokens(PayrollStore& payroll, const Actor& by, const std::string& name) {
    if (by.name != name || by.open) requireRole(by, Role::Admin, "revoking another user's tokens");
    return inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        userRow(unit, name);
        size_t revoked = 0;
        const std::string now = utcNow();
        // Taken by copy because the row is altered before it is written back.
        for (MasterRow row : unit.ownRows(store::tokensTable())) {
            // A token revoked earlier keeps its first time and is not counted again.
            if (text(row, kTokenUser) != name || row.at(kTokenRevoked)) continue;
            row[kTokenRevoked] = now;
            MasterRow before;
            unit.putOwnRow(store::tokensTable(), row, before);
            ++revoked;
        }
        // Written even when nothing was left to revoke, with a count of 0.
        unit.audit(actionRecord(by, "user", 0, "", std::to_string(revoked) + " personal token(s) of " + name +
                                                        " revoked"));
        return revoked;
    });
}

Actor tokenActor(PayrollStore& payroll, const std::string& token) {
    return inSnapshot(payroll, [&](store::ReadUnit& unit) {
        // One error for every cause, so the answer does not tell an unknown token from a revoked
        // one.
        const Error refused(Error::Kind::Unauthorized, "token", "the token is not good (unknown, revoked, or its user disabled)");
        // Tokens made here have 47 characters, so anything beyond 200 is refused without hashing
        // or a lookup.
        if (token.size() > 200) throw refused;
        const auto row = unit.ownRow(store::tokensTable(), secretHash(token));
        if (!row || row->at(kTokenRevoked)) throw refused;
        const auto user = userNamed(unit, text(*row, kTokenUser));
        if (!user || !user->active) throw refused;
        return actorOf(*user);
    });
}

Session login(PayrollStore& payroll, const std::string& name, const std::string& password,
              const std::string& address) {
    // One reading of the clock serves the search for failures and the session's start and end.
    const auto now = std::chrono::system_clock::now();
    const std::string since = utcAt(now - std::chrono::minutes(kLoginLockMinutes));
    // In one read: the failures of the name and of the address in the last
    // minutes, and the user's row.
    struct Tried {
        int byName = 0, byAddress = 0;
        std::optional<MasterRow> row;
    };
    const Tried tried = inSnapshot(payroll, [&](store::ReadUnit& unit) {
        store::AuditFilter f;
        f.action = "login-failed";
        f.since = since;
        Tried t;
        for (const store::AuditRecord& r : unit.auditRecords(f)) {
            if (r.user == name) ++t.byName;
            // The text must match, to the letter, the detail written for a failed login further
            // down; change both together.
            if (r.detail == "from " + address) ++t.byAddress;
        }
        t.row = unit.ownRow(store::usersTable(), name);
        return t;
    });
    // Tested before the password, so even the right one is refused while the lock holds. A refusal
    // here writes no record, so trying again does not prolong the lock. The limit for an address
    // is four times that for a name: if the one were 5, the other would be 20.
    if (tried.byName >= kLoginFailures || tried.byAddress >= kLoginFailures * 4) {
        throw Error(Error::Kind::Unauthorized, "login-locked",
                    "too many failed logins; try again in " + std::to_string(kLoginLockMinutes) + " minutes");
    }
    const std::optional<User> user = tried.row ? std::optional<User>(userOf(*tried.row)) : std::nullopt;
    const std::optional<std::string> hash = tried.row ? tried.row->at(kPassword) : std::nullopt;
    // The slow check has to stand first: with the user tests ahead of it, && would skip it for an
    // unknown name and the answer would come sooner. The test of `hash` after it keeps a match
    // against the decoy from ever counting.
    const bool good = passwordMatches(hash.value_or(decoyHash()), password) && hash && user && user->active;
    if (!good) {
        const Actor who{name.size() > 64 ? name.substr(0, 64) : name, "", 0, false};
        // Committed in a unit of its own before the throw below; inside the same unit the throw
        // would discard the very record the lock counts.
        inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
            unit.audit(actionRecord(who, "login-failed", 0, "", "from " + address));
        });
        throw Error(Error::Kind::Unauthorized, "login", "wrong name or password, or the user is disabled");
    }
    Session s;
    s.id = randomSecret();
    // The "csrf:" put in front before hashing makes this differ from the hash of the id that is
    // stored as the row's key.
    s.csrf = csrfOf(s.id);
    s.expires = utcAt(now + kSessionLife);
    s.actor = actorOf(*user);
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        MasterRow before;
        // Only hashes go into the table, while the caller gets the id and the CSRF token in the
        // clear.
        unit.putOwnRow(store::sessionsTable(), {secretHash(s.id), name, secretHash(s.csrf), utcAt(now), s.expires},
                        before);
    });
    return s;
}

std::optional<Session> sessionOf(PayrollStore& payroll, const std::string& id) {
    if (id.empty() || id.size() > 200) return std::nullopt;
    return inSnapshot(payroll, [&](store::ReadUnit& unit) -> std::optional<Session> {
        const auto row = unit.ownRow(store::sessionsTable(), secretHash(id));
        // A session whose end equals the present second is already over. Using a session does not
        // move its end.
        if (!row || text(*row, kSessionExpires) <= utcNow()) return std::nullopt;
        const auto user = userNamed(unit, text(*row, kSessionUser));
        if (!user || !user->active) return std::nullopt;
        // The CSRF token is worked out again from the id, as login did, because the table holds
        // only its hash.
        return Session{id, csrfOf(id), text(*row, kSessionExpires), actorOf(*user)};
    });
}

// Ends the session by moving its expiry to now, and the row stays. As sessionOf refuses an expiry
// equal to the present time, this works within the same second. An unknown id is no error.
void logout(PayrollStore& payroll, const std::string& id) {
    inPayrollUnit(payroll, [&](store::WriteUnit& unit) {
        auto row = unit.ownRow(store::sessionsTable(), secretHash(id));
        if (!row) return;
        (*row)[kSessionExpires] = utcNow();
        MasterRow before;
        unit.putOwnRow(store::sessionsTable(), *row, before);
    });
}

// Both sides as digests: neither their length nor where they differ shows
// in the time taken.
bool sameSecret(const std::string& a, const std::string& b) {
    // Both digests have 64 characters whatever the inputs, which sodium_memcmp needs, as it takes
    // one length for both sides.
    const std::string x = secretHash(a), y = secretHash(b);
    return sodium_memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace axe::app
