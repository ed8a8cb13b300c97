#include "rules/frequency/frequency.h"

namespace axe {

void VALIDAR_ANO(Ctx&) {}

}  // namespace axe
