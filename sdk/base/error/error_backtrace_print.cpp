/*
 * Prints each captured frame on its own line to standard output, if any.
 */
#include <stdio.h>

#include "error_state.h"

void MOLBErrorBacktracePrint(void)
{
	if (!gMOLBErrorSymbols)
		return;
	for (int32_t i = 0; i < gMOLBErrorFrameCount; i++)
		puts(gMOLBErrorSymbols[i]);
}
