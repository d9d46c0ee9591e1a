/*
 * Stamps an existing file of ours deprecated through a short read-write handle; a missing or
 * unsafe file is skipped, and the caller's error code survives.
 */
#include <fcntl.h>

#include "bdb_private.h"
#include "error_state.h"

void BDbRetireFile(const BDBSETFILE *pFile)
{
	if (!pFile || BDbFileIsSafe(pFile->szPath, nullptr) != 1)
		return;
	MOLBErrorKept kept;
	if (ZEPABDB *old = BDbOpenMode(pFile->szPath, O_RDWR, pFile->fDup, pFile->mode)) {
		ZEPABDbDeprecatedSet(old, 1);
		BDbCloseChecked(old);
	}
}
