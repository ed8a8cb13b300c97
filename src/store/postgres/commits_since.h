// Whether anybody but this connection's own transactions ended between two
// snapshots of a PostgreSQL server, told from the snapshots alone
// (pg_current_snapshot() as text: "xmin:xmax:xip,..."). A bulk writer uses
// it to trust a row checked ahead on another connection's snapshot.
//
// A transaction that had not ended when the earlier snapshot was taken
// (listed running in it, or at or past its xmax) and has ended by the
// later one (below its xmax and not listed running) may have committed a
// change the earlier snapshot did not see. The snapshots list top-level
// transactions only, so an xid of a subtransaction that wrote reads as
// ended too: it only makes the answer "yes" more often, never "no" when a
// change may have been missed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace axe::store::pgmark {

struct Snapshot {
    uint64_t xmin = 0, xmax = 0;
    std::vector<uint64_t> running;  // sorted
};

// nullopt for a text that is not a snapshot.
std::optional<Snapshot> parseSnapshot(std::string_view text);

// A transaction id as the server writes it (xid8); nullopt for any other text.
std::optional<uint64_t> parseXid(std::string_view text);

// Whether a transaction not among `own` (sorted) nor `self` ended after
// `then` and by `now`; true as well when `now` cannot be later than `then`.
bool othersEnded(const Snapshot& then, const Snapshot& now, const std::vector<uint64_t>& own,
                 std::optional<uint64_t> self = std::nullopt);

}  // namespace axe::store::pgmark
