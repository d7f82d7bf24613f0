// Filled in step by step; see Utility.h.
#include "QVLauncher/util/Utility.h"
