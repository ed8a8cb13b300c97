// The frequency rules: once in a lifetime and once per window of days.
#pragma once

#include <string>
#include <string_view>

#include "core/storage.h"

namespace axe {

void VALIDAR_TVIDA(Ctx& ctx);
void VALIDAR_ANO(Ctx& ctx);

// The parts both count statements share: the employee and type at the
// head (ending in " AND "), the type's concept at the tail.
std::string countHead(Ctx& ctx);
std::string conceptTail(Ctx& ctx);

// What both rules do with their count statement in LOC:FILTRADO: send it
// through WDUM (plain box on error), take WRK:CONTEO from the first row the
// host delivers, and reject with the line when the count is above 0.
void countAndReject(Ctx& ctx, std::string_view line);

}  // namespace axe
