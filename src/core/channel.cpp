/*
 * Carries a rule's results out through the call's Ctx: lines leave by the RRU buffer, a rejection
 * is a zero left in a global, and a failed statement becomes a message box.
 */
#include "core/channel.h"

#include <string>

namespace axe {

void writeLine(Ctx& ctx, std::string_view text) {
    ctx.b.RRU.LINEA = text;
    (void)ctx.host.append(File::RRU);
}

// Writes no line itself; a message for the rejection needs its own writeLine.
void reject(Ctx& ctx) { ctx.glo.NUMERO = 0; }

void traceLine(Ctx& ctx, std::string_view text) {
    if (ctx.TBC.DEBUG != 0) writeLine(ctx, text);
}

std::string plainWhole(int64_t value) { return std::to_string(value); }

void statementErrorBox(Ctx& ctx, File file, std::string_view statement, std::string_view label) {
    const std::string_view sql = rtrim(statement);
    const std::string error = ctx.host.errorText(file);
    ctx.host.setClipboard(sql);
    std::string text;
    text.reserve(sql.size() + label.size() + error.size());
    text.append(sql).append(label).append(rtrim(error));
    ctx.host.messageBox(text, "ATENCION", Icon::Stop);
}

void statementErrorBoxPlain(Ctx& ctx, File file) {
    std::string text = "WDUM ";
    text += ctx.host.errorText(file);
    ctx.host.messageBox(text, "", Icon::None);
}

int sendFiltrado(Ctx& ctx, File file, std::string_view label) {
    const std::string_view sql = ctx.LOC.FILTRADO.trimmed();
    ctx.host.send(file, sql);
    // Taken before any box is shown, so the caller gets the code this send left; 0 means no error
    // and no box.
    const int error = ctx.host.errorCode(file);
    if (error != 0) {
        if (label.empty()) {
            statementErrorBoxPlain(ctx, file);
        } else {
            statementErrorBox(ctx, file, sql, label);
        }
    }
    return error;
}

}  // namespace axe
