#include "unicode_state.h"

int32_t MOLBUnicodeDeliver(const char *pResult, int32_t cbResult, char *szDest, int32_t cbDest)
{
	if (cbDest <= 0)
		return cbResult;
	if (cbResult < cbDest) {
		/* The result may be the caller's own source. */
		memmove(szDest, pResult, static_cast<size_t>(cbResult));
		szDest[cbResult] = '\0';
	} else {
		szDest[0] = '\0';
	}
	return cbResult;
}
