#include "rules/salary/salary.h"

namespace axe {

void SALMIN_PORCENTAJE(Ctx&) {}
void SALMIN_VECES(Ctx&) {}
void SALMIN_SALARIO(Ctx&) {}
void SALMIN_DIA(Ctx&) {}
void SALMIN_HORA(Ctx&) {}

}  // namespace axe
