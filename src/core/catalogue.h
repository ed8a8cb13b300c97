// The catalogue of concept parameters and the one place that reads them.
//
// Every read is one VARCPTGEN call: the name, "No", "No", the concept code
// and the fifth argument (0, or omitted for the currency-cap reads). The
// answer is converted as the catalogue says and stored into the caller's
// field, replacing what it held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "axe/params.h"
#include "axe/text.h"
#include "core/storage.h"

namespace axe {

// The raw VARCPTGEN answer for the concept.
std::string readParam(Ctx& ctx, const ParamDef& p, std::string_view conceptCode);

// Reads and converts; the concept code is passed as the caller names it
// (normally AXT:CONCEPTO as the AXT buffer holds it at that moment).
template <size_t N, bool P>
void readText(Ctx& ctx, const ParamDef& p, std::string_view conceptCode, BasicText<N, P>& field) {
    field = readParam(ctx, p, conceptCode);
}
int32_t readWhole(Ctx& ctx, const ParamDef& p, std::string_view conceptCode);
uint8_t readByte(Ctx& ctx, const ParamDef& p, std::string_view conceptCode);
double readHundredths(Ctx& ctx, const ParamDef& p, std::string_view conceptCode);

// Letter tests. Exact: the stored text, unchanged but for trailing blanks,
// equals the letter (case-sensitive). Folded: trailing blanks removed and
// upper-cased before the comparison.
template <size_t N, bool P>
bool exactIs(const BasicText<N, P>& field, std::string_view letter) {
    return field.trimmed() == rtrim(letter);
}
template <size_t N, bool P>
bool foldedIs(const BasicText<N, P>& field, std::string_view letter) {
    return field.folded() == letter;
}

}  // namespace axe
