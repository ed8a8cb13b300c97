/*
 * Records the values a rule reports as flat entries, one vector per rule, and rebuilds nested
 * structs from them. beginRule opens a level in open_; each value then interns its name, keeps any
 * text in the shared buffer and appends an entry; beginItem and endItem push and pop a level and
 * move the next links past what was added. Names and texts are held as 32-bit indexes, not
 * pointers, so they survive growth, copies and moves. With no level open, before beginRule or
 * after endRule, reported values are dropped silently. build walks the next links to give the
 * structs back, and replay does the reverse.
 */
#include "app/recorded_working.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace axe::app {

namespace {

using Tag = RecordedWorking::Entry::Tag;

// A name's place in the table: its length and three of its bytes, mixed.
// The names are a few dozen short words.
size_t nameHash(std::string_view name) {
    // An empty name has no bytes to sample, and at(size - 1) would read out of range.
    if (name.empty()) return 0;
    // Through unsigned char, so that a byte above 127 is not sign-extended into the whole hash.
    const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 0x9E3779B1u) ^ (at(0) * 0x85EBCA77u) ^ (at(name.size() - 1) * 0xC2B2AE3Du) ^
           (at(name.size() / 2) * 0x27D4EB2Fu);
}

// Whether two runs of n bytes are alike: names are short, compared a
// word or two at a time (overlapping at the end) without a call.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, size_t n) {
    // memcpy reads a word from any address, aligned or not. The caller has already checked that
    // both runs are n bytes long.
    const auto word = [](const char* p) {
        uint64_t w = 0;
        std::memcpy(&w, p, 8);
        return w;
    };
    const auto half = [](const char* p) {
        uint32_t w = 0;
        std::memcpy(&w, p, 4);
        return w;
    };
    // For n = 11 the loop compares bytes 0 to 7 and the last word bytes 3 to 10; for n = 8 the
    // loop does not run and the last word does it all.
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    // Two overlapping halves cover 4 to 7 bytes: for n = 5, bytes 0 to 3 and 1 to 4.
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// A slot by where a name's bytes are: literals lie side by side, so the
// address is mixed before its top bits are taken.
size_t slotOf(std::string_view name) {
    // The length goes into the top byte, so that a name and a shorter one starting at the same
    // address get different slots.
    const uint64_t x = (reinterpret_cast<uintptr_t>(name.data()) ^ (name.size() << 56)) * 0x9E3779B97F4A7C15u;
    // The top 8 bits give 0 to 255, just the range of NameCache::slots; the two must change
    // together.
    return static_cast<size_t>(x >> 56);
}

// Narrows an index to 32 bits or throws std::length_error. UINT32_MAX itself is refused because it
// is npos, the mark for no entry.
uint32_t index32(size_t i) {
    if (i >= std::numeric_limits<uint32_t>::max()) throw std::length_error("working too large");
    return static_cast<uint32_t>(i);
}

Tag tagOf(WorkingField::Kind k) {
    switch (k) {
        case WorkingField::Kind::Number: return Tag::Number;
        case WorkingField::Kind::Whole: return Tag::Whole;
        case WorkingField::Kind::Text: return Tag::Text;
        case WorkingField::Kind::Date: return Tag::Date;
        case WorkingField::Kind::Flag: return Tag::Flag;
        case WorkingField::Kind::List: break;
    }
    // Only fields come through here, so Item, which has no kind of its own, is never returned.
    return Tag::List;
}

}  // namespace

RecordedWorking& RecordedWorking::operator=(const RecordedWorking& other) {
    if (this == &other) return *this;
    rules_ = other.rules_;
    texts_ = other.texts_;
    names_ = other.names_;
    byHash_ = other.byHash_;
    // A fresh cache: all its guesses are checked anyway.
    seen_ = other.seen_ ? std::make_unique<NameCache>() : nullptr;
    // A copy taken in the middle of a recording can go on recording: a non-empty open_ needs seen_
    // set, since intern uses it without a check.
    open_ = other.open_;
    current_ = other.current_;
    items_ = other.items_;
    return *this;
}

RecordedWorking& RecordedWorking::operator=(RecordedWorking&& other) noexcept {
    rules_ = std::move(other.rules_);
    texts_ = std::move(other.texts_);
    names_ = std::move(other.names_);
    byHash_ = std::move(other.byHash_);
    seen_ = std::move(other.seen_);
    open_ = std::move(other.open_);
    current_ = other.current_;
    items_ = other.items_;
    // A moved-from container has unspecified contents, so each is cleared: the source ends as an
    // empty working whose indexes and names agree.
    other.items_ = 0;
    other.rules_.clear();
    other.texts_.clear();
    other.names_.clear();
    other.byHash_.clear();
    other.open_.clear();
    other.current_ = 0;
    return *this;
}

// Linear probing from the name's hash. The table's size is a power of two, so the mask wraps the
// index, and it is at most half full, so an empty slot ends the search.
uint32_t RecordedWorking::find(std::string_view name) const {
    // No table yet, or none after dropValues: the mask below would wrap round.
    if (byHash_.empty()) return npos;
    const size_t mask = byHash_.size() - 1;
    for (size_t i = nameHash(name) & mask; byHash_[i] != 0; i = (i + 1) & mask) {
        const std::string& n = names_[byHash_[i] - 1];
        if (n.size() == name.size() && sameBytes(n.data(), name.data(), name.size())) return byHash_[i] - 1;
    }
    return npos;
}

uint32_t RecordedWorking::find(std::string_view name, NameCache& cache) const {
    // Where the bytes were is only a guess: the name is compared all the same.
    NameCache::Slot& slot = cache.slots[slotOf(name)];
    // The bytes at an address may have changed since the last call, so a hit is compared again. A
    // remembered npos is looked up anew, as the name may have been recorded in the meantime.
    if (slot.data == name.data() && slot.size == name.size() &&
        (slot.id == npos ? find(name) == npos : sameBytes(names_[slot.id].data(), name.data(), name.size())))
        return slot.id;
    slot = {name.data(), name.size(), find(name)};
    return slot.id;
}

// The quick path for a name seen before at the same address; anything else goes through the hash
// table. Needs seen_ to be set, which beginRule and appendTextItems see to.
[[gnu::always_inline]] inline uint32_t RecordedWorking::intern(std::string_view name) {
    const NameCache::Slot& slot = seen_->slots[slotOf(name)];
    if (slot.data == name.data() && slot.size == name.size() && slot.id != npos &&
        sameBytes(names_[slot.id].data(), name.data(), name.size()))
        return slot.id;
    return internAnew(name);
}

// Finds the name in the table or adds it, and in both cases points the cache slot at it for the
// next call.
uint32_t RecordedWorking::internAnew(std::string_view name) {
    NameCache::Slot& slot = seen_->slots[slotOf(name)];
    if (byHash_.empty()) byHash_.assign(256, 0);
    size_t mask = byHash_.size() - 1;
    size_t i = nameHash(name) & mask;
    for (; byHash_[i] != 0; i = (i + 1) & mask) {
        const std::string& n = names_[byHash_[i] - 1];
        if (n.size() == name.size() && sameBytes(n.data(), name.data(), name.size())) {
            slot = {name.data(), name.size(), byHash_[i] - 1};
            return slot.id;
        }
    }
    const uint32_t id = index32(names_.size());
    names_.emplace_back(name);
    // The probe stopped at the empty slot i, which is where a later find will look. The index is
    // stored plus 1 because 0 means empty.
    byHash_[i] = id + 1;
    slot = {name.data(), name.size(), id};
    // Kept at most half full, so that a probe ends soon.
    if (2 * names_.size() > byHash_.size()) {
        // With 256 slots the 129th name doubles them to 512. The names are all different, so they
        // are placed again without comparing.
        byHash_.assign(byHash_.size() * 2, 0);
        mask = byHash_.size() - 1;
        for (uint32_t k = 0; k < names_.size(); ++k) {
            size_t j = nameHash(names_[k]) & mask;
            while (byHash_[j] != 0) j = (j + 1) & mask;
            byHash_[j] = k + 1;
        }
    }
    return id;
}

uint32_t RecordedWorking::keep(std::string_view text) {
    const uint32_t at = index32(texts_.size());
    // The end is checked as well as the start, and before the append, so that offset and size both
    // fit 32 bits and a refusal leaves the buffer as it was.
    index32(texts_.size() + text.size());
    texts_.append(text.data(), text.size());
    return at;
}

void RecordedWorking::beginRule(std::string_view rule) {
    // Room for the four rules, and for a long history's stored rows in
    // few growths.
    if (rules_.empty()) {
        rules_.reserve(4);
        texts_.reserve(2048);
    }
    if (!seen_) seen_ = std::make_unique<NameCache>();
    rules_.push_back(Rule{std::string(rule), {}});
    rules_.back().entries.reserve(64);
    current_ = rules_.size() - 1;
    // The rule's own level: no item holds it and nothing is in it yet. Levels a previous rule left
    // open are discarded.
    open_.assign(1, Open{npos, npos});
}

// Appends one entry to the innermost open level, or returns nullptr when none is open. The pointer
// holds only until the next entry is appended.
RecordedWorking::Entry* RecordedWorking::add(std::string_view name, Entry::Tag tag) {
    if (open_.empty()) return nullptr;
    std::vector<Entry>& entries = rules_[current_].entries;
    // Tested only when the vector is full, against twice its size (at 64 entries, 129), so that an
    // ordinary append costs no range check.
    if (entries.size() == entries.capacity()) index32(2 * entries.size() + 1);
    const auto at = static_cast<uint32_t>(entries.size());
    Entry e;
    e.tag = tag;
    e.name = intern(name);
    // A plain value ends at the entry after it; beginItem and endItem move this on for a list that
    // gets items.
    e.next = at + 1;
    entries.push_back(e);
    open_.back().last = at;
    return &entries.back();
}

void RecordedWorking::number(std::string_view name, double value) {
    if (Entry* e = add(name, Tag::Number)) e->number = value;
}
void RecordedWorking::whole(std::string_view name, int64_t value) {
    if (Entry* e = add(name, Tag::Whole)) e->whole = value;
}
void RecordedWorking::text(std::string_view name, std::string_view value) {
    // Checked before keep, so that a dropped value leaves no bytes in the buffer; it also means
    // add cannot return nullptr below.
    if (open_.empty()) return;
    const uint32_t at = keep(value);
    Entry* e = add(name, Tag::Text);
    e->text.at = at;
    e->text.size = static_cast<uint32_t>(value.size());
}
void RecordedWorking::date(std::string_view name, Date value) {
    if (Entry* e = add(name, Tag::Date)) e->whole = value.day;
}
void RecordedWorking::flag(std::string_view name, bool value) {
    if (Entry* e = add(name, Tag::Flag)) e->whole = value ? 1 : 0;
}

// Declares a list, which stays as an empty one if no item follows. Repeating the name straight
// after it at the same level continues that list instead of making a second.
void RecordedWorking::list(std::string_view name) {
    if (open_.empty()) return;
    const std::vector<Entry>& entries = rules_[current_].entries;
    const uint32_t last = open_.back().last;
    if (last != npos && entries[last].tag == Tag::List && names_[entries[last].name] == name) return;
    add(name, Tag::List);
}

// Opens an item in the list of that name, making the list if needed. A list with items (a, b) and
// (c) becomes entries 0 list, 1 item, 2 a, 3 b, 4 item, 5 c, whose next are 6, 4, 3, 4, 6, 6.
void RecordedWorking::beginItem(std::string_view list) {
    if (open_.empty()) return;
    // Items of a list follow each other, so the list is the last entry of
    // its level when it already exists.
    this->list(list);
    std::vector<Entry>& entries = rules_[current_].entries;
    const uint32_t listAt = open_.back().last;
    const uint32_t at = index32(entries.size());
    Entry& item = entries.emplace_back();
    item.tag = Tag::Item;
    item.name = entries[listAt].name;
    item.next = at + 1;
    entries[listAt].next = at + 1;
    // The outer level's last stays at the list, not the item, so that the next item finds its list
    // and endItem can extend it.
    open_.push_back(Open{at, npos});
    ++items_;
}

void RecordedWorking::endItem() {
    // The first level is the rule's own, which only endRule closes; an endItem without its
    // beginItem does nothing.
    if (open_.size() <= 1) return;
    std::vector<Entry>& entries = rules_[current_].entries;
    const uint32_t end = index32(entries.size());
    entries[open_.back().item].next = end;
    open_.pop_back();
    // The list the item belongs to ends past it.
    entries[open_.back().last].next = end;
}

void RecordedWorking::dropValues() {
    // Assigned from empty objects, not from {}: that would keep their room.
    for (Rule& r : rules_) r.entries = std::vector<Entry>();
    // names_, byHash_ and seen_ go together, since the last two hold indexes into the first.
    texts_ = std::string();
    names_ = std::vector<std::string>();
    byHash_ = std::vector<uint32_t>();
    seen_.reset();
    open_.clear();
    items_ = 0;
}

void RecordedWorking::appendTextItems(size_t r, std::string_view list,
                                      const std::vector<std::string_view>& itemNames, std::string_view dateName,
                                      const std::vector<std::vector<std::string_view>>& texts,
                                      const std::vector<int32_t>& dates) {
    // Recorded as the rules record, into rule r for the time of it, as a
    // list of its own after the rule's values.
    const size_t current = current_;
    // recorded() may have let the cache go, and intern needs one.
    if (!seen_) seen_ = std::make_unique<NameCache>();
    std::vector<Open> open = std::move(open_);
    current_ = r;
    open_.assign(1, Open{npos, npos});
    // Made here and not left to beginItem, so that the list is there even when texts is empty.
    listApart(list);
    for (size_t k = 0; k < texts.size(); ++k) {
        beginItem(list);
        // A row shorter than itemNames records only the texts it has, and texts beyond the names
        // are left out. dates must have an entry for each row.
        for (size_t j = 0; j < itemNames.size() && j < texts[k].size(); ++j) text(itemNames[j], texts[k][j]);
        date(dateName, Date{dates[k]});
        endItem();
    }
    current_ = current;
    open_ = std::move(open);
}

namespace {

void build(const RecordedWorking& w, const std::vector<RecordedWorking::Entry>& entries, uint32_t from,
           uint32_t to, std::vector<WorkingField>& out) {
    // Following next steps over a list's items, so this loop meets only the fields of its own
    // level.
    for (uint32_t i = from; i < to; i = entries[i].next) {
        const RecordedWorking::Entry& e = entries[i];
        WorkingField& f = out.emplace_back();
        f.name = w.name(e);
        switch (e.tag) {
            case Tag::Number:
                f.kind = WorkingField::Kind::Number;
                f.number = e.number;
                break;
            case Tag::Text:
                f.kind = WorkingField::Kind::Text;
                f.text = w.text(e);
                break;
            case Tag::Whole:
            case Tag::Date:
            case Tag::Flag:
                f.kind = e.tag == Tag::Whole  ? WorkingField::Kind::Whole
                         : e.tag == Tag::Date ? WorkingField::Kind::Date
                                              : WorkingField::Kind::Flag;
                f.whole = e.whole;
                break;
            case Tag::List:
            case Tag::Item:
                f.kind = WorkingField::Kind::List;
                // Each item's fields run from the entry after it to its next. In the example at
                // beginItem, item 1 gives entries 2 and 3, and item 4 gives entry 5. An empty list
                // has next = i + 1 and gives no items.
                for (uint32_t j = i + 1; j < e.next; j = entries[j].next) {
                    build(w, entries, j + 1, entries[j].next, f.items.emplace_back());
                }
                break;
        }
    }
}

}  // namespace

// r must be below size(). After dropValues the rule comes back with its name and no fields.
WorkingRule RecordedWorking::rule(size_t r) const {
    WorkingRule rule;
    rule.rule = rules_[r].name;
    build(*this, rules_[r].entries, 0, index32(rules_[r].entries.size()), rule.fields);
    return rule;
}

std::vector<WorkingRule> RecordedWorking::rules() const {
    std::vector<WorkingRule> out;
    out.reserve(rules_.size());
    for (size_t r = 0; r < rules_.size(); ++r) out.push_back(rule(r));
    return out;
}

// Feeds the structs through the recording calls, nested lists by recursion, so that the entries
// get the layout a live recording gives them.
void RecordedWorking::replay(const std::vector<WorkingField>& fields) {
    for (const WorkingField& f : fields) {
        if (f.kind == WorkingField::Kind::Text) {
            text(f.name, f.text);
        } else if (f.kind == WorkingField::Kind::List) {
            // A list of its own, even right after one of the same name.
            listApart(f.name);
            for (const auto& item : f.items) {
                beginItem(f.name);
                replay(item);
                endItem();
            }
        } else if (Entry* e = add(f.name, tagOf(f.kind))) {
            // The values as the structs hold them, whatever their kind.
            if (f.kind == WorkingField::Kind::Number) {
                e->number = f.number;
            } else {
                e->whole = f.whole;
            }
        }
    }
}

RecordedWorking RecordedWorking::of(const std::vector<WorkingRule>& rules) {
    RecordedWorking w;
    for (const WorkingRule& r : rules) {
        w.beginRule(r.rule);
        w.replay(r.fields);
        w.endRule();
    }
    return w;
}

// Skips the check list() makes: two neighbouring lists of one name stay two, where list() would
// join them.
void RecordedWorking::listApart(std::string_view name) {
    if (open_.empty()) return;
    add(name, Tag::List);
}

}  // namespace axe::app
