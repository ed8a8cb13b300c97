#include "rules/cap/cap.h"

namespace axe {

void ACUMULAR_CUOTAS(Ctx&) {}

}  // namespace axe
