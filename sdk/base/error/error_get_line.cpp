/*
 * Returns the source line stored with the last recorded error.
 */
#include "error_state.h"

int32_t MOLBErrorGetLine(void)
{
	return gMOLBErrorLine;
}
