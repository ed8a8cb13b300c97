/*
 * Parses snapshots and transaction ids strictly, then compares two snapshots by arithmetic on id
 * ranges. parseSnapshot sorts the running list because othersEnded looks ids up in it by binary
 * search. othersEnded first checks the ids that were running earlier, then counts those handed out
 * since; an ended id not accounted for by own or self makes the answer true.
 */
#include "store/postgres/commits_since.h"

#include <algorithm>
#include <charconv>

namespace axe::store::pgmark {

namespace {

bool number(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    // from_chars takes no leading space or sign and reports overflow; the end check below turns
    // down trailing text such as 12x.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool contains(const std::vector<uint64_t>& sorted, uint64_t x) {
    return std::binary_search(sorted.begin(), sorted.end(), x);
}

}  // namespace

std::optional<Snapshot> parseSnapshot(std::string_view text) {
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    Snapshot s;
    if (!number(text.substr(0, first), s.xmin) || !number(text.substr(first + 1, second - first - 1), s.xmax) ||
        s.xmin > s.xmax) {
        return std::nullopt;
    }
    std::string_view list = text.substr(second + 1);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        uint64_t x = 0;
        if (!number(list.substr(0, comma), x) || x < s.xmin || x >= s.xmax) return std::nullopt;
        s.running.push_back(x);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // A trailing comma leaves the list empty, which the loop would otherwise take for a normal
        // end.
        if (comma != std::string_view::npos && list.empty()) return std::nullopt;
    }
    std::sort(s.running.begin(), s.running.end());
    return s;
}

std::optional<uint64_t> parseXid(std::string_view text) {
    uint64_t x = 0;
    if (!number(text, x)) return std::nullopt;
    return x;
}

bool othersEnded(const Snapshot& then, const Snapshot& now, const std::vector<uint64_t>& own,
                 std::optional<uint64_t> self) {
    // Past this check, now.xmax - then.xmax below cannot wrap.
    if (now.xmax < then.xmax || now.xmin < then.xmin) return true;
    auto endedByNow = [&](uint64_t x) { return x < now.xmax && !contains(now.running, x); };
    auto ours = [&](uint64_t x) { return x == self || contains(own, x); };
    for (const uint64_t x : then.running) {
        if (endedByNow(x) && !ours(x)) return true;
    }
    // Every xid from then's xmax up to now's was given to some transaction:
    // those not running now have ended, and all of them must be our own.
    const auto runningFrom = std::lower_bound(now.running.begin(), now.running.end(), then.xmax);
    const uint64_t stillRunning = static_cast<uint64_t>(now.running.end() - runningFrom);
    // With then.xmax 20 and now 21:25:21,23, five ids less two running leaves 20, 22 and 24 ended;
    // if own holds just 20 and 22, 3 > 2 gives true.
    const uint64_t ended = now.xmax - then.xmax - stillRunning;
    uint64_t ownEnded = 0;
    for (auto it = std::lower_bound(own.begin(), own.end(), then.xmax); it != own.end() && *it < now.xmax; ++it) {
        // self is left to the check after the loop, so it counts once even if own lists it.
        if (*it != self && endedByNow(*it)) ++ownEnded;
    }
    if (self && *self >= then.xmax && endedByNow(*self)) ++ownEnded;
    return ended > ownEnded;
}

}  // namespace axe::store::pgmark
