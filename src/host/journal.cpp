#include "host/journal.h"

#include <utility>

#include "axe/text.h"

namespace axe {

void HostJournal::line(std::string_view linea) { lines.emplace_back(rtrim(linea)); }

void HostJournal::setClipboard(std::string_view text) { clipboard_ = std::string(text); }

void HostJournal::box(std::string_view text, std::string_view caption, Icon icon) {
    boxes.push_back({std::string(text), std::string(caption), icon, std::exchange(clipboard_, std::nullopt)});
}

void HostJournal::statement(File f, std::string_view sql, int error, std::string_view errorText) {
    // A validation sends about ten of the module's own statements.
    if (statements.empty()) statements.reserve(16);
    statements.push_back({f, std::string(sql), error, std::string(errorText)});
}

void HostJournal::param(std::string_view name, std::string_view text1, std::string_view text2,
                        std::string_view conceptCode, std::optional<uint8_t> fifth, std::string_view answer) {
    // A validation reads a few dozen: room for them at once, not five
    // moves of every one recorded so far.
    if (params.empty()) params.reserve(32);
    params.push_back({std::string(name), std::string(text1), std::string(text2),
                      std::string(rtrim(conceptCode)), fifth, std::string(answer)});
}

void HostJournal::version(Version v) {
    for (const Version& known : versions) {
        if (known == v) return;
    }
    versions.push_back(std::move(v));
}

}  // namespace axe
