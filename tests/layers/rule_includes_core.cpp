// Compiles: the control for rule_includes_entry.cpp, built the same way.
#include "core/storage.h"
