/*
 * Frees the last captured symbols when the program or library unloads.
 */
#include <stdlib.h>

#include "error_state.h"

__attribute__((destructor)) void MOLBErrorBacktraceFree(void)
{
	if (gMOLBErrorSymbols) {
		free(gMOLBErrorSymbols);
		gMOLBErrorSymbols = nullptr;
	}
}
