// State of the flash patch engine, shared by its operations for one run.
#include "patch.h"

uint32_t gEraseBlockSize;
uint64_t gTotalPatchBytes;
uint64_t gDonePatchBytes;
