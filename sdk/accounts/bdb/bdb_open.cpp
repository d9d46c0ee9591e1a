#include "bdb_private.h"

ZEPABDB *ZEPABDbOpen(const char *szPath, int flags, int fDup)
{
	// readable by all as before, but writable by nobody else
	return BDbOpenMode(szPath, flags, fDup, 0644);
}
