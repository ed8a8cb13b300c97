// The minimum-salary rule and its five comparisons.
#pragma once

#include "core/storage.h"

namespace axe {

void VALIDAR_SALMIN(Ctx& ctx);
void SALMIN_PORCENTAJE(Ctx& ctx);
void SALMIN_VECES(Ctx& ctx);
void SALMIN_SALARIO(Ctx& ctx);
void SALMIN_DIA(Ctx& ctx);
void SALMIN_HORA(Ctx& ctx);

}  // namespace axe
