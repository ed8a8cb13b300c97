// The cap rule: currency conversion, grouped auxilio list, accumulated
// installments, cap window and the cap decision.
#pragma once

#include "core/storage.h"

namespace axe {

void VALIDAR_TOPE(Ctx& ctx);
void CALCULAR_TOPES(Ctx& ctx);
void ACUMULAR_CUOTAS(Ctx& ctx);
void CONVERTIR_MONEDA(Ctx& ctx);
void LISTAR_AGRUPACION(Ctx& ctx);
void LISTAR_CONCEPTO(Ctx& ctx);

}  // namespace axe
