#include "log_private.h"

namespace zepalog {

int gLimit = 65536;
int gTempCounter = 0;

} // namespace zepalog
