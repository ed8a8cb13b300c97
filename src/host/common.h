// Pieces that every host implementation shares: the SQL literal, the
// payroll period, Latin-1 <-> UTF-8 and filling a record buffer from a
// result row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "axe/host.h"
#include "host/journal.h"
#include "support/latin1.h"

namespace axe {

// Thrown by a host when the database fails under one of its own reads (a
// parameter, a fetch by key, the system values, a rate, a salary): the
// answer is unknown, so it must not read as "no row". Inside O_AXE the
// throw blocks the row; the host has recorded the failure in its errors.
class DatabaseFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// FNSQLFMT: trailing blanks removed, every ' doubled, enclosed in '. The
// result is always one complete literal.
std::string sqlLiteral(std::string_view value);

// O_PERIODOS: GLO:ANO (4 digits), GLO:MES (2 digits), GLO:PRD ("1").
void setPeriod(Globals& glo, int32_t day);

// One column value of a result row.
struct Cell {
    enum class Kind { Null, Text, Real, Integer };
    Kind kind = Kind::Null;
    std::string text;  // Latin-1, for Kind::Text
    double real = 0;
    int64_t integer = 0;

    static Cell ofText(std::string t) {
        Cell c;
        c.kind = Kind::Text;
        c.text = std::move(t);
        return c;
    }
    static Cell ofReal(double v) {
        Cell c;
        c.kind = Kind::Real;
        c.real = v;
        return c;
    }
    static Cell ofInteger(int64_t v) {
        Cell c;
        c.kind = Kind::Integer;
        c.integer = v;
        return c;
    }
};

// A cell as column text: reals as realText, NULL as "".
std::string cellText(const Cell& c);

// Clears a record buffer: numbers and dates 0, texts blank.
void clearBuffer(Buffers& b, File f);

// A cell seen where it lies: a text points into storage the row owns.
struct CellView {
    Cell::Kind kind = Cell::Kind::Null;
    std::string_view text;  // Latin-1, for Kind::Text
    double real = 0;
    int64_t integer = 0;
};

// A result row read in place, one column at a time: the view of a column
// needs to stay valid only until the next column is asked for.
class RowSource {
public:
    virtual size_t size() const = 0;
    virtual CellView at(size_t column) const = 0;

protected:
    ~RowSource() = default;
};

// One value of a payroll table as it stands over time: in force from the
// day `from` on (0: since always, before every dated value).
template <class T>
struct Dated {
    int32_t from = 0;
    T value;
};

// Puts entries read in the order recorded into the order of force.
// The entry in force on `day`, the entries in the order of force (by the
// day they are in force from, then as recorded): the last one from that
// day or before; -1 when every entry is in force only after it.
template <class T>
void sortByForce(std::vector<Dated<T>>& entries) {
    // Most values have one version: stable_sort would still take a buffer.
    if (entries.size() < 2) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Dated<T>& a, const Dated<T>& b) { return a.from < b.from; });
}

template <class T>
int inForceOn(const std::vector<Dated<T>>& entries, int32_t day) {
    int found = -1;
    for (size_t i = 0; i < entries.size() && entries[i].from <= day; ++i) found = static_cast<int>(i);
    return found;
}

// The dated values of the payroll, kept in AXE_VIGENCIA beside the
// payroll's own tables: TABLA names the table a value stands for ("CPT",
// "VSY", "MNDC", "HSL"), CLAVE and NOMBRE the value within it (a concept
// and a parameter's name; "" and a minimum's column; two currencies; an
// employee and ""), VALOR the value as text, VIGENTE_DESDE the first day
// it is in force. A payroll table's own row is in force since always
// (HSL's from its F_DESDE), so a payroll without dated values reads as it
// always did.
inline constexpr const char* kVersionsTable = "AXE_VIGENCIA";

// The versions of the minimum salaries in the order of force: which
// column (0 SALMIN_LEGAL, 1 SALMIN_EMPRESA, 2 SALMIN_CONVENCIONAL) and its
// amount; both hosts read them with this statement.
using MinimumVersions = std::vector<Dated<std::pair<int, double>>>;
inline constexpr const char* kMinimumVersionsSql =
    "SELECT NOMBRE, VALOR, VIGENTE_DESDE FROM AXE_VIGENCIA WHERE TABLA = 'VSY' ORDER BY VIGENTE_DESDE, ID";

// Adds one row of that statement: the column's name, VALOR (nullopt for
// NULL) and its day (nullopt for a text that is no date). False, adding
// nothing, when any of them cannot be read.
bool addMinimumVersion(MinimumVersions& out, std::string_view column, std::optional<std::string_view> value,
                       std::optional<int32_t> from);

// Puts over the VSY buffer each minimum's version in force on `day`,
// recording each one used in the journal; true when there was one.
bool applyMinimums(VsyRecord& vsy, const MinimumVersions& versions, int32_t day, HostJournal& journal);

// A number as AXE_VIGENCIA.VALOR holds it (the whole text one number, as
// realText writes it); nullopt otherwise.
std::optional<double> storedNumber(std::string_view text);

// Puts the cells into the file's buffer, column by column in field order.
// Columns beyond the record's fields are ignored; fields beyond the
// columns are left as they were.
void fillBuffer(Buffers& b, File f, const std::vector<Cell>& row);
void fillBuffer(Buffers& b, File f, const RowSource& row);

}  // namespace axe
