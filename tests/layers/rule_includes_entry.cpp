// Must not compile: a rule sees the core below it, never the entry above.
#include "entry/pipeline.h"
