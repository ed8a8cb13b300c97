// The rejection channel shared by every rule: lines to RRU, the reject
// switch, trace lines, the amount text and the statement error box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/storage.h"
#include "support/real_text.h"

namespace axe {

// Assigns the text to RRU:LINEA (blank-padded, cut after 1,500 characters)
// and appends the RRU buffer. The outcome of the append is not used.
void writeLine(Ctx& ctx, std::string_view text);

// GLO:NUMERO := 0.
void reject(Ctx& ctx);

// writeLine() only while TBC:DEBUG is nonzero.
void traceLine(Ctx& ctx, std::string_view text);

// An amount as message lines show it: rounded half away from zero to two
// decimals, comma groups, leading minus, no blanks around it ("1,000.00",
// "0.50", "-5.00"). Never "-0.00". A value that does not fit the 21
// characters of the field (infinite and NaN included) shows as 21 '#'.
std::string amountText(double value);

// Plain decimal text of a real for trace lines: the shortest text that
// reads back as the same value, no grouping, no exponent ("0.5", "200").
std::string realText(double value);
// Whole number digits.
std::string plainWhole(int64_t value);

// Statement error box, form with caption: the statement (trailing blanks
// removed) goes on the clipboard; the box shows statement, label and the
// host's error text for the file, caption "ATENCION", stop icon.
void statementErrorBox(Ctx& ctx, File file, std::string_view statement, std::string_view label);

// Statement error box, plain form: "WDUM " and the host's error text, no
// caption, no icon, nothing on the clipboard.
void statementErrorBoxPlain(Ctx& ctx, File file);

// Sends LOC:FILTRADO (trailing blanks removed) through the file; when the
// host reports an error, shows the box in the form the caller names (a
// label for the form with caption, an empty label for the plain form).
// Answers the error code.
int sendFiltrado(Ctx& ctx, File file, std::string_view label);

}  // namespace axe
