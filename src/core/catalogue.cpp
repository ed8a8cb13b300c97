/*
 * Fetches a concept parameter's text from the host and, in the typed readers, converts it; nothing
 * is kept between calls, so each read asks the host again.
 */
#include "core/catalogue.h"

#include <optional>

#include "support/convert.h"

namespace axe {

std::string readParam(Ctx& ctx, const ParamDef& p, std::string_view conceptCode) {
    // An optional holding 0 differs from an empty one: the first passes a fifth argument, the
    // second omits it.
    const std::optional<uint8_t> fifth = p.fifth ? std::optional<uint8_t>(0) : std::nullopt;
    return ctx.host.VARCPTGEN(p.name, "No", "No", conceptCode, fifth);
}

int32_t readWhole(Ctx& ctx, const ParamDef& p, std::string_view conceptCode) {
    return textToLong(readParam(ctx, p, conceptCode));
}

uint8_t readByte(Ctx& ctx, const ParamDef& p, std::string_view conceptCode) {
    return textToByte(readParam(ctx, p, conceptCode));
}

double readHundredths(Ctx& ctx, const ParamDef& p, std::string_view conceptCode) {
    return textToHundredths(readParam(ctx, p, conceptCode));
}

}  // namespace axe
