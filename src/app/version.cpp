/*
 * The version text comes from the macro AXE_VERSION, which the build must define.
 */
#include "app/version.h"

namespace axe::app {

const char* toolVersion() { return AXE_VERSION; }

}  // namespace axe::app
