// The frequency rules: once in a lifetime and once per window of days.
#pragma once

#include "entry/storage.h"

namespace axe {

void VALIDAR_TVIDA(Ctx& ctx);
void VALIDAR_ANO(Ctx& ctx);

}  // namespace axe
