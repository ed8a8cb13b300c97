#include "rules/cap/cap.h"

namespace axe {

void CONVERTIR_MONEDA(Ctx&) {}

}  // namespace axe
