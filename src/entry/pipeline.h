#pragma once

#include "core/storage.h"

namespace axe {

// The rule pipeline: fetches the auxilio type, then runs the four rules,
// stopping after the first rejection.
void VALIDAR_AXE(Ctx& ctx);

}  // namespace axe
