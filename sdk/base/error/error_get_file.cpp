/*
 * Returns the source name stored with the last recorded error.
 */
#include "error_state.h"

const char *MOLBErrorGetFile(void)
{
	return gMOLBErrorFile;
}
