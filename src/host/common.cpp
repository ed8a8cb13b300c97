/*
 * Converts database values into record fields and text for the hosts. A result row, whether a
 * vector of cells or a row read in place, takes one path: the file selects the record, fields take
 * columns by position, and the field's type decides how its cell is converted. A query must
 * therefore list its columns in the record's field order. Dated minimum salaries go separately:
 * rows are parsed into a list, which is then laid over the VSY buffer, so that buffer has to be
 * filled first or a later fill can overwrite them.
 */
#include "host/common.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "support/calendar.h"
#include "support/convert.h"
#include "support/real_text.h"

namespace axe {

// O'Neil followed by two blanks becomes 'O''Neil', and a value of blanks alone becomes ''.
// Trimming comes first, so blanks inside the text stay.
std::string sqlLiteral(std::string_view value) {
    value = rtrim(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

void setPeriod(Globals& glo, int32_t day) {
    const Ymd c = civil(day);
    char buf[32];
    // A negative year is written as 0000, since a minus sign would take one of the four places.
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year < 0 ? 0 : c.year));
    glo.ANO = buf;
    std::snprintf(buf, sizeof buf, "%02d", c.month);
    glo.MES = buf;
    glo.PRD = "1";
}

std::string cellText(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null:
            return "";
        case Cell::Kind::Text:
            return c.text;
        case Cell::Kind::Real:
            return realText(c.real);
        case Cell::Kind::Integer:
            return std::to_string(c.integer);
    }
    return "";
}

namespace {

template <class Rec>
void clearRecord(Rec& r) {
    forEachField(r, [](std::string_view, auto& field) {
        using T = std::decay_t<decltype(field)>;
        // The choice is made at compile time because the branches do not fit every type: a double
        // has no clear().
        if constexpr (std::is_same_v<T, double>) {
            field = 0;
        } else if constexpr (std::is_same_v<T, Date>) {
            field = Date{};
        } else {
            field.clear();
        }
    });
}

// The view's text points into the cell, so the cell must outlive it and stay unchanged.
CellView viewOf(const Cell& c) { return CellView{c.kind, c.text, c.real, c.integer}; }

double cellNumber(const CellView& c) {
    switch (c.kind) {
        case Cell::Kind::Null:
            return 0;
        case Cell::Kind::Text:
            return textToNumber(c.text);
        case Cell::Kind::Real:
            return c.real;
        case Cell::Kind::Integer:
            return static_cast<double>(c.integer);
    }
    return 0;
}

// A cell as the text a text field or a date takes: texts as they are,
// without a copy; numbers written in `scratch`.
struct Scratch {
    RealTextRoom real;
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out
    // of room and its error code needs no check.
    char whole[24];
};
// For a number the result points into `scratch`, and the next number written there overwrites it.
// Use it before converting another cell.
std::string_view cellText(const CellView& c, Scratch& scratch) {
    switch (c.kind) {
        case Cell::Kind::Null:
            return {};
        case Cell::Kind::Text:
            return c.text;
        case Cell::Kind::Real:
            return realTextIn(c.real, scratch.real);
        case Cell::Kind::Integer: {
            const auto res = std::to_chars(scratch.whole, scratch.whole + sizeof scratch.whole, c.integer);
            return std::string_view(scratch.whole, static_cast<size_t>(res.ptr - scratch.whole));
        }
    }
    return {};
}

class CellRow final : public RowSource {
public:
    explicit CellRow(const std::vector<Cell>& row) : row_(row) {}
    size_t size() const override { return row_.size(); }
    CellView at(size_t column) const override { return viewOf(row_[column]); }

private:
    const std::vector<Cell>& row_;
};

template <class Rec>
void fillRecord(Rec& r, const RowSource& row) {
    size_t i = 0;
    const size_t n = row.size();
    Scratch scratch;
    forEachField(r, [&](std::string_view, auto& field) {
        // This leaves only the lambda: forEachField still visits the remaining fields, and each
        // returns here untouched.
        if (i >= n) return;
        const CellView c = row.at(i++);
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) {
            field = cellNumber(c);
        } else if constexpr (std::is_same_v<T, Date>) {
            // A stored date that is not a real YYYYMMDD reads as no date.
            field = Date{parseStoredDate(cellText(c, scratch)).value_or(0)};
        } else {
            field = cellText(c, scratch);
        }
    });
}

// `fn` must be generic, as each file has its own record type. A value outside these cases calls
// nothing.
template <class F>
void withRecord(Buffers& b, File f, F&& fn) {
    switch (f) {
        case File::AXE:
            fn(b.AXE);
            break;
        case File::AXT:
            fn(b.AXT);
            break;
        case File::CAD:
            fn(b.CAD);
            break;
        case File::EMP:
            fn(b.EMP);
            break;
        case File::HSL:
            fn(b.HSL);
            break;
        case File::MNDC:
            fn(b.MNDC);
            break;
        case File::RRU:
            fn(b.RRU);
            break;
        case File::TNM:
            fn(b.TNM);
            break;
        case File::VSY:
            fn(b.VSY);
            break;
        case File::WDUM:
            fn(b.WDUM);
            break;
    }
}

}  // namespace

void clearBuffer(Buffers& b, File f) {
    withRecord(b, f, [](auto& r) { clearRecord(r); });
}

// The temporary CellRow lives until the inner call returns, which is as long as its reference to
// `row` is needed.
void fillBuffer(Buffers& b, File f, const std::vector<Cell>& row) { fillBuffer(b, f, CellRow(row)); }

void fillBuffer(Buffers& b, File f, const RowSource& row) {
    withRecord(b, f, [&](auto& r) { fillRecord(r, row); });
}

std::optional<double> storedNumber(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must use up the whole text: "12.5" gives 12.5, while "12,5" stops at the comma
    // and " 5" fails at the blank. A number out of range also gives nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

namespace {

// The position here is the column number stored in each version, and `fields` in applyMinimums
// must keep the same order.
const char* const kMinimumColumns[] = {"SALMIN_LEGAL", "SALMIN_EMPRESA", "SALMIN_CONVENCIONAL"};

}  // namespace

bool addMinimumVersion(MinimumVersions& out, std::string_view column, std::optional<std::string_view> value,
                       std::optional<int32_t> from) {
    int which = 0;
    while (which < 3 && column != kMinimumColumns[which]) ++which;
    const std::optional<double> amount = value ? storedNumber(*value) : std::nullopt;
    // 3 means the name matched no column.
    if (which == 3 || !from || !amount) return false;
    out.push_back({*from, {which, *amount}});
    return true;
}

bool applyMinimums(VsyRecord& vsy, const MinimumVersions& versions, int32_t day, HostJournal& journal) {
    double* fields[] = {&vsy.SALMIN_LEGAL, &vsy.SALMIN_EMPRESA, &vsy.SALMIN_CONVENCIONAL};
    bool any = false;
    for (int which = 0; which < 3; ++which) {
        const Dated<std::pair<int, double>>* in = nullptr;
        for (const auto& d : versions) {
            // Relies on ascending `from`: with versions from days 100 and 200, day 150 stops here
            // at the second and keeps the first, while day 250 reaches both and the later one
            // wins. In an unsorted list this break could skip a version in force.
            if (d.from > day) break;
            if (d.value.first == which) in = &d;
        }
        // A minimum with no version in force keeps the amount already in the buffer and gets no
        // journal entry.
        if (in == nullptr) continue;
        *fields[which] = in->value.second;
        any = true;
        journal.version({"VSY", "", kMinimumColumns[which], realText(in->value.second), in->from});
    }
    return any;
}

}  // namespace axe
