// Pieces that every host implementation shares: the SQL literal, the
// payroll period, Latin-1 <-> UTF-8 and filling a record buffer from a
// result row.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "axe/host.h"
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

// Puts the cells into the file's buffer, column by column in field order.
// Columns beyond the record's fields are ignored; fields beyond the
// columns are left as they were.
void fillBuffer(Buffers& b, File f, const std::vector<Cell>& row);
void fillBuffer(Buffers& b, File f, const RowSource& row);

}  // namespace axe
