#include "rules/cap/cap.h"

namespace axe {

void LISTAR_AGRUPACION(Ctx&) {}
void LISTAR_CONCEPTO(Ctx&) {}

}  // namespace axe
