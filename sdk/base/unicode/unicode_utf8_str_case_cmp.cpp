/*
 * Compares two UTF-8 strings without regard to case. It upper-cases both into UTF-16 and orders
 * them with the collator. The result is -1, 0 or 1, or -2 on any error.
 */
#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB)
{
	if (!szA || !szB) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -2;
	}
	UCollator *collator = MOLBUnicodeOpenCollator();
	if (!collator)
		return -2;
	MOLBUnicodeBuffer<UChar> upperA, upperB;
	int32_t cchA = MOLBUnicodeUTF8ToUpperUTF16(szA, upperA);
	if (cchA < 0)
		return -2;
	int32_t cchB = MOLBUnicodeUTF8ToUpperUTF16(szB, upperB);
	if (cchB < 0)
		return -2;
	switch (ucol_strcoll(collator, upperA.get(), cchA, upperB.get(), cchB)) {
	case UCOL_LESS:
		return -1;
	case UCOL_EQUAL:
		return 0;
	default:
		return 1;
	}
}
