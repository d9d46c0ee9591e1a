/*
 * Looks a group up by name: the name is upper-cased into the index key, the name index is read
 * under a shared lock on the user and group files, and the stored text record is unpacked into a
 * new group for the caller.
 */
#include <syslog.h>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupGet(const char *szName, ZEPAGROUP **ppGroup)
{
	if (!szName || !ppGroup) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char szKey[128];
	// Names whose upper-cased form does not fit the 128-byte key fail here, before any lock is
	// taken.
	int cbKey = UpperKey(szName, szKey, sizeof szKey);
	if (cbKey < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s.", MOLB_SOURCE, __LINE__,
		       szName);
		return -1;
	}
	AccountLock lock;
	if (lock.Take(MOLB_LOCK_PW | MOLB_LOCK_GR, MOLB_LOCK_SH) < 0)
		return -1;
	int32_t rc = -1;
	{
		GroupDbPtr db(ZEPAGroupDBOpen());
		// The buffer frees the record as the block ends, before the lock is released; cbKey + 1
		// looks the key up with its NUL, and a record without a trailing NUL counts as not found.
		BDbBuffer line;
		if (!db) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
		} else if (ZEPABDbGet(db->pGRPName, szKey, cbKey + 1, &line.p, &line.cb) < 0 ||
		           !line.Text()) {
			MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
		} else if (ZEPAGroupDBUnpack(line.Text(), ppGroup) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBUnpack failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
		} else {
			rc = 0;
		}
	}
	// The lock is released on every path after it was taken; a failed release turns even a found
	// group into -1.
	if (lock.Release() < 0)
		return -1;
	return rc;
}
