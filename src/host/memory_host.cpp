/*
 * Answers host calls from tables and scripts filled beforehand, and records each request as it
 * arrives. A keyed fetch reads its key out of the shared buffers and writes the found row back
 * there. Statements go through one cursor per file: send opens it, errorCode and errorText look at
 * it, and next moves its rows into the buffer one at a time. O_CNSHSL also takes its employee from
 * the buffers, so EMP has to be filled before it is called.
 */
#include "host/memory_host.h"

#include <algorithm>

namespace axe {

void MemoryHost::addAxt(const std::string& auxilio, const std::string& concepto) {
    AxtRecord r;
    r.AUXILIO = auxilio;
    r.CONCEPTO = concepto;
    axtRows[std::string(rtrim(auxilio))] = r;
}

std::vector<std::string> MemoryHost::paramNames() const {
    std::vector<std::string> out;
    for (const auto& c : journal_.params) out.push_back(c.name);
    return out;
}

// Whole lines are compared: "messageBox" alone counts nothing, because those lines carry their
// text too.
size_t MemoryHost::logged(std::string_view entry) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

void MemoryHost::clear(File f) {
    log.push_back("clear " + std::string(fileName(f)));
    clearBuffer(buf, f);
}

namespace {

// A failed fetch clears the buffer but keeps the key the caller put there.
template <class Rec, class Key>
int fetchInto(Rec& target, Key Rec::*key, const std::map<std::string, Rec>& rows, bool fail) {
    // Taken before target is overwritten, since the key lives in the record being replaced.
    const std::string k((target.*key).trimmed());
    auto it = rows.find(k);
    // A forced failure and a missing row look the same to the caller.
    if (fail || it == rows.end()) {
        const Key keep = target.*key;
        target = Rec{};
        target.*key = keep;
        return 1;
    }
    target = it->second;
    return 0;
}

}  // namespace

int MemoryHost::fetch(File f) {
    log.push_back("fetch " + std::string(fileName(f)));
    const bool fail = failFetch.count(f) != 0;
    switch (f) {
        case File::AXT:
            return fetchInto(buf.AXT, &AxtRecord::AUXILIO, axtRows, fail);
        case File::EMP:
            return fetchInto(buf.EMP, &EmpRecord::EMPLEADO, empRows, fail);
        case File::TNM:
            return fetchInto(buf.TNM, &TnmRecord::TIPO_NOM, tnmRows, fail);
        // No keyed rows for the other files: the call is logged, but the buffer stays as it was.
        default:
            return 1;
    }
}

void MemoryHost::send(File f, std::string_view sql) {
    log.push_back("send " + std::string(fileName(f)) + " " + std::string(sql));
    const Result* r = nullptr;
    // A script for this exact text wins over the file's default; with neither, r stays null and
    // the statement succeeds with no rows.
    if (auto it = scripts_.find({f, std::string(sql)}); it != scripts_.end()) {
        r = &it->second;
    } else if (auto d = defaults_.find(f); d != defaults_.end()) {
        r = &d->second;
    }
    Cursor c;
    if (r != nullptr) {
        // Copied, not moved, so the same statement can be sent again and get the same rows.
        c.rows = r->rows;
        c.error = r->error;
        c.errorText = r->errorText;
    }
    journal_.statement(f, sql, c.error, c.errorText);
    // Replaces the file's earlier cursor, so its unread rows are dropped and reading restarts at
    // row 0. Comes after the journal entry, which still needs c.errorText.
    cursors_[f] = std::move(c);
}

int MemoryHost::errorCode(File f) {
    log.push_back("errorCode " + std::string(fileName(f)));
    auto it = cursors_.find(f);
    // A file with nothing sent reads as no error.
    return it == cursors_.end() ? 0 : it->second.error;
}

std::string MemoryHost::errorText(File f) {
    log.push_back("errorText " + std::string(fileName(f)));
    auto it = cursors_.find(f);
    return it == cursors_.end() ? std::string() : it->second.errorText;
}

int MemoryHost::next(File f) {
    log.push_back("next " + std::string(fileName(f)));
    auto it = cursors_.find(f);
    // With two rows the calls return 0, 0, then 1; the buffer then still holds the second row.
    if (it == cursors_.end() || it->second.pos >= it->second.rows.size()) return 1;
    std::vector<Cell> cells;
    for (const auto& t : it->second.rows[it->second.pos]) cells.push_back(Cell::ofText(t));
    ++it->second.pos;
    fillBuffer(buf, f, cells);
    return 0;
}

int MemoryHost::append(File f) {
    log.push_back("append " + std::string(fileName(f)));
    if (f != File::RRU || failAppend) return 1;
    rawLines.push_back(buf.RRU.LINEA.str());
    journal_.line(buf.RRU.LINEA.view());
    return 0;
}

std::string MemoryHost::VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                  std::string_view conceptCode, std::optional<uint8_t> fifth) {
    // Trailing blanks are cut before the lookup, while setParam stores its code as given, so codes
    // must be set without them.
    const std::string c(rtrim(conceptCode));
    auto it = params_.find({c, std::string(name)});
    std::string answer = it == params_.end() ? std::string() : it->second;
    log.push_back("VARCPTGEN " + std::string(name) + " " + c);
    journal_.param(name, text1, text2, c, fifth, answer);
    return answer;
}

std::string MemoryHost::FNSQLFMT(std::string_view value) {
    log.push_back("FNSQLFMT " + std::string(value));
    return sqlLiteral(value);
}

uint8_t MemoryHost::O_CNSHSL() {
    ++cnshslCalls;
    log.push_back("O_CNSHSL");
    // An unknown employee returns 1 and leaves HSL untouched, though the call is still counted.
    auto it = salaries.find(std::string(buf.EMP.EMPLEADO.trimmed()));
    if (it == salaries.end()) return 1;
    buf.HSL.EMPLEADO = buf.EMP.EMPLEADO;
    buf.HSL.SALARIO = it->second;
    return 0;
}

double MemoryHost::O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from,
                                 std::string_view to, std::optional<int32_t> n1, std::optional<int32_t> n2,
                                 std::optional<int32_t> n3, std::string_view text, uint8_t debug) {
    log.push_back("O_MULTIPLEMND");
    multipleCalls.push_back({std::string(tabc), amount, std::string(from), std::string(to), !n1 && !n2 && !n3,
                             std::string(text), debug});
    const std::string f(rtrim(from)), t(rtrim(to));
    // Asked before the equal-currency test, so it also answers for a currency converted to itself.
    if (multiple) return multiple(amount, f, t);
    if (f == t) return amount;
    auto it = rates.find({f, t});
    if (it == rates.end()) return amount;
    // Set only when a rate is applied: 100 at a rate of 2.5 returns 250 and leaves 2.5 here. The
    // earlier returns keep the previous TASA.
    buf.MNDC.TASA = it->second;
    return amount * it->second;
}

void MemoryHost::O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) {
    log.push_back("O_PERIODOS");
    periodosCalls.push_back({day, debug, third});
    setPeriod(glo, day);
}

void MemoryHost::messageBox(std::string_view text, std::string_view caption, Icon icon) {
    log.push_back("messageBox " + std::string(text));
    journal_.box(text, caption, icon);
}

void MemoryHost::setClipboard(std::string_view text) {
    // The text is left out, so logged("setClipboard") counts every call.
    log.push_back("setClipboard");
    journal_.setClipboard(text);
}

}  // namespace axe
