#include "rules/frequency/frequency.h"

namespace axe {

void VALIDAR_TVIDA(Ctx&) {}

}  // namespace axe
