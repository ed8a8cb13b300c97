// The concept parameters the module reads through VARCPTGEN: their exact
// names, whether the fifth argument is given, the letter test applied to
// the answer, and what each one means. A host stores them under these
// names; the module's own reading and conversion of each is internal.
#pragma once

#include <array>
#include <string_view>

namespace axe {

enum class LetterTest { None, Exact, Folded };

struct ParamDef {
    std::string_view name;
    bool fifth;  // false: the fifth argument is omitted
    LetterTest test;
    std::string_view meaning;
};

namespace param {
inline constexpr ParamDef Debug{"AXE:Debug", true, LetterTest::None, "nonzero: trace lines are written"};
inline constexpr ParamDef MNJ_TOPE{"AXE:MNJ_TOPE", true, LetterTest::Folded,
                                   "cap mode: S range, P ceiling with reduction, other: no cap"};
inline constexpr ParamDef TPCLD{"AXE:TPCLD", true, LetterTest::Folded,
                                "J: calendar days over 365; other: 360-day count"};
inline constexpr ParamDef TOPE_DESDE{"AXE:TOPE_DESDE", true, LetterTest::None,
                                     "lower bound (S) or ceiling (P), in hundredths"};
inline constexpr ParamDef TOPE_HASTA{"AXE:TOPE_HASTA", true, LetterTest::None,
                                     "upper bound (S), in hundredths"};
inline constexpr ParamDef FactorPag{"AXE:FactorPag", true, LetterTest::None,
                                    "payment percentage in hundredths; 0 or less means 100"};
inline constexpr ParamDef TopeOtraMoneda{"AXE:TopeOtraMoneda", false, LetterTest::None,
                                         "nonzero: the cap is in another currency"};
inline constexpr ParamDef TopeMND_PATRON{"AXE:TopeMND_PATRON", false, LetterTest::None,
                                         "currency of the cap"};
inline constexpr ParamDef TopeMND_PAGO{"AXE:TopeMND_PAGO", false, LetterTest::None,
                                       "currency of the payment"};
inline constexpr ParamDef AgrAuxilios{"AXE:AgrAuxilios", true, LetterTest::Folded,
                                      "grouping code; empty or N: no grouping"};
inline constexpr ParamDef TipoCuota{"AXE:TipoCuota", true, LetterTest::Folded,
                                    "A: stored installments are accumulated"};
inline constexpr ParamDef MNJ_TVIDA{"AXE:MNJ_TVIDA", true, LetterTest::Exact,
                                    "S: once-in-a-lifetime rule on"};
inline constexpr ParamDef MNJ_ANO{"AXE:MNJ_ANO", true, LetterTest::Exact, "S: once-per-window rule on"};
inline constexpr ParamDef DIAS_ANO{"AXE:DIAS_ANO", true, LetterTest::None,
                                   "length of the look-back window in days"};
inline constexpr ParamDef MNJ_SALMIN{"AXE:MNJ_SALMIN", true, LetterTest::Exact, "S: minimum-salary rule on"};
inline constexpr ParamDef TP_SALMIN{"AXE:TP_SALMIN", true, LetterTest::Folded,
                                    "E company, C agreement, other: legal minimum"};
inline constexpr ParamDef TP_VAL_SALARIO{"AXE:TP_VAL_SALARIO", true, LetterTest::Folded,
                                         "comparison: P, N, G, D or H; other: none"};
inline constexpr ParamDef VR_TP_VAL_SALMIN{"AXE:VR_TP_VAL_SALMIN", true, LetterTest::None,
                                           "percentage (P) or multiple (N)"};
}  // namespace param

// The 18 names, in the order in which a full run reads them.
inline constexpr std::array<const ParamDef*, 18> kCatalogue = {
    &param::Debug,          &param::MNJ_TOPE,         &param::TPCLD,          &param::TOPE_DESDE,
    &param::TOPE_HASTA,     &param::FactorPag,        &param::TopeOtraMoneda, &param::TopeMND_PATRON,
    &param::TopeMND_PAGO,   &param::AgrAuxilios,      &param::TipoCuota,      &param::MNJ_TVIDA,
    &param::MNJ_ANO,        &param::DIAS_ANO,         &param::MNJ_SALMIN,     &param::TP_SALMIN,
    &param::TP_VAL_SALARIO, &param::VR_TP_VAL_SALMIN,
};

// The catalogue entry of a name (exact match), or nullptr.
constexpr const ParamDef* findParam(std::string_view name) {
    for (const ParamDef* p : kCatalogue) {
        if (p->name == name) return p;
    }
    return nullptr;
}

}  // namespace axe
