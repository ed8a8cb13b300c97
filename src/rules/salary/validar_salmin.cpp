#include "rules/salary/salary.h"

namespace axe {

void VALIDAR_SALMIN(Ctx&) {}

}  // namespace axe
