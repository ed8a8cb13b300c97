// The catalogue of conceptCode parameters and the one place that reads them.
//
// Every read is one VARCPTGEN call: the name, "No", "No", the conceptCode code
// and the fifth argument (0, or omitted for the currency-cap reads). The
// answer is converted as the catalogue says and stored into the caller's
// field, replacing what it held.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "axe/text.h"
#include "entry/storage.h"

namespace axe {

enum class Conversion { Text, Whole, Byte, Hundredths };
enum class LetterTest { None, Exact, Folded };

struct ParamDef {
    std::string_view name;
    bool fifth;             // false: the fifth argument is omitted
    Conversion conversion;
    LetterTest test;
    std::string_view meaning;
};

namespace param {
inline constexpr ParamDef Debug{"AXE:Debug", true, Conversion::Byte, LetterTest::None,
                                "nonzero: trace lines are written"};
inline constexpr ParamDef MNJ_TOPE{"AXE:MNJ_TOPE", true, Conversion::Text, LetterTest::Folded,
                                   "cap mode: S range, P ceiling with reduction, other: no cap"};
inline constexpr ParamDef TPCLD{"AXE:TPCLD", true, Conversion::Text, LetterTest::Folded,
                                "J: calendar days over 365; other: 360-day count"};
inline constexpr ParamDef TOPE_DESDE{"AXE:TOPE_DESDE", true, Conversion::Hundredths,
                                     LetterTest::None,
                                     "lower bound (S) or ceiling (P), in hundredths"};
inline constexpr ParamDef TOPE_HASTA{"AXE:TOPE_HASTA", true, Conversion::Hundredths,
                                     LetterTest::None, "upper bound (S), in hundredths"};
inline constexpr ParamDef FactorPag{"AXE:FactorPag", true, Conversion::Hundredths,
                                    LetterTest::None,
                                    "payment percentage in hundredths; 0 or less means 100"};
inline constexpr ParamDef TopeOtraMoneda{"AXE:TopeOtraMoneda", false, Conversion::Byte,
                                         LetterTest::None,
                                         "nonzero: the cap is in another currency"};
inline constexpr ParamDef TopeMND_PATRON{"AXE:TopeMND_PATRON", false, Conversion::Text,
                                         LetterTest::None, "currency of the cap"};
inline constexpr ParamDef TopeMND_PAGO{"AXE:TopeMND_PAGO", false, Conversion::Text,
                                       LetterTest::None, "currency of the payment"};
inline constexpr ParamDef AgrAuxilios{"AXE:AgrAuxilios", true, Conversion::Text,
                                      LetterTest::Folded,
                                      "grouping code; empty or N: no grouping"};
inline constexpr ParamDef TipoCuota{"AXE:TipoCuota", true, Conversion::Text, LetterTest::Folded,
                                    "A: stored installments are accumulated"};
inline constexpr ParamDef MNJ_TVIDA{"AXE:MNJ_TVIDA", true, Conversion::Text, LetterTest::Exact,
                                    "S: once-in-a-lifetime rule on"};
inline constexpr ParamDef MNJ_ANO{"AXE:MNJ_ANO", true, Conversion::Text, LetterTest::Exact,
                                  "S: once-per-window rule on"};
inline constexpr ParamDef DIAS_ANO{"AXE:DIAS_ANO", true, Conversion::Whole, LetterTest::None,
                                   "length of the look-back window in days"};
inline constexpr ParamDef MNJ_SALMIN{"AXE:MNJ_SALMIN", true, Conversion::Text,
                                     LetterTest::Exact, "S: minimum-salary rule on"};
inline constexpr ParamDef TP_SALMIN{"AXE:TP_SALMIN", true, Conversion::Text, LetterTest::Folded,
                                    "E company, C agreement, other: legal minimum"};
inline constexpr ParamDef TP_VAL_SALARIO{"AXE:TP_VAL_SALARIO", true, Conversion::Text,
                                         LetterTest::Folded,
                                         "comparison: P, N, G, D or H; other: none"};
inline constexpr ParamDef VR_TP_VAL_SALMIN{"AXE:VR_TP_VAL_SALMIN", true, Conversion::Text,
                                           LetterTest::None,
                                           "percentage (P) or multiple (N)"};
}  // namespace param

// The 18 names, in the order in which a full run reads them.
inline constexpr std::array<const ParamDef*, 18> kCatalogue = {
    &param::Debug,          &param::MNJ_TOPE,       &param::TPCLD,
    &param::TOPE_DESDE,     &param::TOPE_HASTA,     &param::FactorPag,
    &param::TopeOtraMoneda, &param::TopeMND_PATRON, &param::TopeMND_PAGO,
    &param::AgrAuxilios,    &param::TipoCuota,      &param::MNJ_TVIDA,
    &param::MNJ_ANO,        &param::DIAS_ANO,       &param::MNJ_SALMIN,
    &param::TP_SALMIN,      &param::TP_VAL_SALARIO, &param::VR_TP_VAL_SALMIN,
};

// The catalogue entry of a name (exact match), or nullptr.
const ParamDef* findParam(std::string_view name);

// The raw VARCPTGEN answer for the conceptCode.
std::string readParam(Ctx& ctx, const ParamDef& p, std::string_view conceptCode);

// Reads and converts; the conceptCode is passed as the caller names it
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
