/*
 * Returns 1 when any record's balance is negative, else 0.
 */
#include "patch.h"

int UPDTNeedResize(const PATCHINFO *records, int n)
{
	for (int i = 0; records && i < n; i++) {
		if (records[i].balance < 0)
			return 1;
	}
	return 0;
}
