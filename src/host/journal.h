// What a host did during a validation that its caller has to show or keep:
// the message lines, the message boxes, the statements sent, the
// parameters read, the host's warnings and the database failures. Every
// host keeps one, in the same shape, so that the tool, its audit and the
// tests read any host the same way.
//
// All texts are Latin-1, as the module saw them. A journal belongs to one
// host and is not safe to use from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axe/host.h"

namespace axe {

class HostJournal {
public:
    struct Box {
        std::string text;
        std::string caption;
        Icon icon = Icon::None;
        // The clipboard text set since the box before; nullopt: none.
        std::optional<std::string> clipboard;
        friend bool operator==(const Box&, const Box&) = default;
    };
    struct Statement {
        File file = File::AXE;
        std::string sql;
        int error = 0;  // the statement's own error code and text, 0 and "": none
        std::string errorText;
        friend bool operator==(const Statement&, const Statement&) = default;
    };
    struct Param {
        std::string name, text1, text2;
        std::string conceptCode;  // trailing blanks removed, as looked up
        std::optional<uint8_t> fifth;
        std::string answer;
        friend bool operator==(const Param&, const Param&) = default;
    };
    // A dated value an answer came from: a version of a parameter (CPT:
    // concept, name), of a minimum salary (VSY: "", column), of an
    // exchange rate (MNDC: currency from, to) or a salary (HSL: employee,
    // ""), in force from the day `from`. Values in force since always are
    // not listed.
    struct Version {
        std::string table, key, name, value;
        int32_t from = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };

    // In the order they happened.
    std::vector<std::string> lines;  // RRU:LINEA of each append, trailing blanks removed
    std::vector<Box> boxes;
    std::vector<Statement> statements;
    std::vector<Param> params;
    std::vector<Version> versions;  // each once, in the order first used
    std::vector<std::string> warnings;
    // Database failures under the host's own reads: when not empty, the
    // row was not validated, whatever GLO:NUMERO says.
    std::vector<std::string> errors;

    void line(std::string_view linea);
    // The clipboard belongs to the next box only: a box takes what was set
    // since the box before it, and a later box without one gets none.
    void setClipboard(std::string_view text);
    void box(std::string_view text, std::string_view caption, Icon icon);
    void statement(File f, std::string_view sql, int error, std::string_view errorText);
    void param(std::string_view name, std::string_view text1, std::string_view text2,
               std::string_view conceptCode, std::optional<uint8_t> fifth, std::string_view answer);
    void version(Version v);
    void warn(std::string text) { warnings.push_back(std::move(text)); }
    void error(std::string text) { errors.push_back(std::move(text)); }

    bool failed() const { return !errors.empty(); }
    // Forgets everything, the clipboard not yet shown included.
    void clear() { *this = HostJournal{}; }

private:
    std::optional<std::string> clipboard_;
};

}  // namespace axe
