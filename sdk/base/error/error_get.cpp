/*
 * Returns the code of the last error recorded in the shared error state.
 */
#include "error_state.h"

int32_t MOLBErrorGet(void)
{
	return MOLBError;
}
