#include "rules/cap/cap.h"

namespace axe {

void VALIDAR_TOPE(Ctx&) {}

}  // namespace axe
