#include "rules/cap/cap.h"

namespace axe {

void CALCULAR_TOPES(Ctx&) {}

}  // namespace axe
