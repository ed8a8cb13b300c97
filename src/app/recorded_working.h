// The rules' working as the application keeps it between the validation
// and its answer: every value one entry of a flat record, its texts in one
// shared buffer, its names kept once. A long history's stored rows are a
// few hundred rows of a dozen values each; recording each as a struct of
// its own (WorkingRecorder) costs more than reading the row did.
//
// It records what a WorkingObserver is told, as WorkingRecorder does, and
// gives the same working back as WorkingRecorder's structs (rules()) for
// the readers that want them; the answers and the audit read it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "axe/working.h"

namespace axe::app {

class RecordedWorking final : public WorkingObserver {
public:
    // One entry. At each level (a rule, an item) the entries follow each
    // other by `next`: a list's items come right after it, each item
    // (an entry of its own) followed by its fields, and `next` of a list
    // or an item is the entry past its last one.
    struct Entry {
        enum class Tag : uint8_t { Number, Whole, Text, Date, Flag, List, Item };
        Tag tag = Tag::Number;
        uint32_t name = 0;  // names()[name]; an item: its list's
        uint32_t next = 0;
        union {
            double number;
            int64_t whole;  // Whole; Date: the day number; Flag: 0 or 1
            struct {
                uint32_t at, size;
            } text;  // where its bytes are in the shared buffer (text())
        };
        Entry() : whole(0) {}
    };
    struct Rule {
        std::string name;
        std::vector<Entry> entries;
    };

    RecordedWorking() = default;
    // A copy has the working; the names' cache of the recording is not copied.
    RecordedWorking(const RecordedWorking& other) { *this = other; }
    RecordedWorking& operator=(const RecordedWorking& other);
    RecordedWorking(RecordedWorking&& other) noexcept { *this = std::move(other); }
    RecordedWorking& operator=(RecordedWorking&& other) noexcept;

    // The same working made from WorkingRecorder's structs.
    static RecordedWorking of(const std::vector<WorkingRule>& rules);
    // WorkingRecorder's structs for this working, and for one rule of it.
    std::vector<WorkingRule> rules() const;
    WorkingRule rule(size_t r) const;

    const std::vector<Rule>& ruleList() const { return rules_; }
    bool empty() const { return rules_.empty(); }
    size_t size() const { return rules_.size(); }
    std::string_view name(const Entry& e) const { return names_[e.name]; }
    std::string_view text(const Entry& e) const { return {texts_.data() + e.text.at, e.text.size}; }
    const std::vector<std::string>& names() const { return names_; }
    // The index of a name in names(), or npos when no entry bears it.
    static constexpr uint32_t npos = UINT32_MAX;
    uint32_t find(std::string_view name) const;
    // The same, the names asked for kept by where their bytes are: a
    // reader asks a few dozen literal names hundreds of times. A cache
    // serves one working and one thread.
    struct NameCache {
        struct Slot {
            const char* data = nullptr;
            size_t size = 0;
            uint32_t id = npos;
        };
        Slot slots[256];
    };
    uint32_t find(std::string_view name, NameCache& cache) const;
    // How many items the lists of all rules hold.
    size_t items() const { return items_; }

    // The recording is over: what only recording needs is let go.
    void recorded() {
        seen_.reset();
        open_.clear();
    }

    // Each rule kept by its name alone (what ran), its values and names
    // dropped: many checks ahead of an import's unit wait at once.
    void dropValues();

    // A list of items appended to rule `r` after its values, each item's
    // values texts but for the last, a date (the versions in force).
    void appendTextItems(size_t r, std::string_view list, const std::vector<std::string_view>& itemNames,
                         std::string_view dateName, const std::vector<std::vector<std::string_view>>& texts,
                         const std::vector<int32_t>& dates);

    // WorkingObserver: what the rules report.
    void beginRule(std::string_view rule) override;
    void endRule() override { open_.clear(); }
    void number(std::string_view name, double value) override;
    void whole(std::string_view name, int64_t value) override;
    void text(std::string_view name, std::string_view value) override;
    void date(std::string_view name, Date value) override;
    void flag(std::string_view name, bool value) override;
    void beginItem(std::string_view list) override;
    void endItem() override;
    void list(std::string_view name) override;

private:
    uint32_t intern(std::string_view name);
    uint32_t internAnew(std::string_view name);
    Entry* add(std::string_view name, Entry::Tag tag);
    uint32_t keep(std::string_view text);
    // A list that does not continue the one before it.
    void listApart(std::string_view name);
    void replay(const std::vector<WorkingField>& fields);

    // A level open for values: the item entry that holds it (npos for the
    // rule itself) and the last entry at that level (npos for none yet).
    struct Open {
        uint32_t item;
        uint32_t last;
    };

    std::vector<Rule> rules_;
    std::string texts_;
    std::vector<std::string> names_;
    // names_ by a hash of their bytes: indexes + 1, 0 for an empty slot.
    std::vector<uint32_t> byHash_;
    // The names recorded, by where their bytes were: made at the first,
    // let go with the values.
    std::unique_ptr<NameCache> seen_;
    std::vector<Open> open_;
    size_t current_ = 0;  // the rule values go to
    size_t items_ = 0;
};

}  // namespace axe::app
