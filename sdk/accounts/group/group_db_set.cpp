/*
 * Stores a group in the three indexes, optionally replacing the group stored under szOldKey. The
 * new line is packed before the change is begun, so an invalid group leaves the indexes as they
 * were. With an old key, its description is read first, then the old group is deleted, then that
 * description is stored again under the new key with the new name. Finally the name index gets the
 * packed line and the gid index gets the key under the zero-padded gid.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>

#include "account_txn.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBSet(ZEPAGROUPDB *pDb, const char *szOldKey, int32_t cbOldKey,
                       ZEPAGROUP *pGroup)
{
	if (!pDb || !pDb->pGRPName || !pDb->pGRPGID || !pDb->pGRPDesc || !pGroup ||
	    !pGroup->szName || !pGroup->ppszMember || (szOldKey && cbOldKey < 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (!ZEPAGroupNameIsValid(pGroup->szName)) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NAME);
		return -1;
	}
	char szKey[129];
	// The uppercased key must fit in 128 bytes plus its NUL.
	int cbKey = UpperKey(pGroup->szName, szKey, sizeof szKey);
	if (cbKey < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s.", MOLB_SOURCE, __LINE__,
		       pGroup->szName);
		return -1;
	}
	/* the line is made before anything is removed, so a bad record changes nothing */
	struct group unixGroup {};
	if (ZEPAGroupToUnixGroup(pGroup, &unixGroup) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupToUnixGroup failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	char *szLine = nullptr;
	int32_t cbLine = 0;
	int32_t cbText = ZEPAGroupDBPackFromUnix(&unixGroup, &szLine, &cbLine);
	CharPtr line(szLine);
	if (cbText < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBPackFromUnix failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}

	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;
	bool fKeepGid = false;
	if (szOldKey) {
		BDbBuffer desc;
		// The description has to be read now because the delete below removes it.
		bool fDesc = ZEPABDbGet(pDb->pGRPDesc, szOldKey, cbOldKey + 1, &desc.p, &desc.cb) == 0;
		if (!fDesc && MOLBErrorGet() != MOLB_ERR_NOT_FOUND)
			return -1;
		if (ZEPAGroupDBDelete(pDb, szOldKey, cbOldKey) < 0) {
			int32_t code = MOLBErrorGet();
			// szKey is uppercased, so an old key that differs only in case does not count as the
			// same.
			bool same = cbOldKey == cbKey && memcmp(szOldKey, szKey, cbKey) == 0;
			// A "users" key never takes the built-in path, even when renamed to itself.
			if (code != MOLB_ERR_GROUP_BUILTIN || !same || strcasecmp(szOldKey, "users") == 0)
				return -1;
			/* a built-in group modified under its own name keeps its gid entry */
			fKeepGid = true;
		}
		if (fDesc) {
			const char *old = desc.Text();
			const char *colon = old ? strchr(old, ':') : nullptr;
			if (!colon)
				return -1;
			std::string moved;
			try {
				// The old text from ':' onward is kept; an old "STAFF:office" under the new name
				// "Staff" becomes "Staff:office".
				moved = std::string(pGroup->szName) + colon;
			} catch (...) {
				MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
				return -1;
			}
			if (ZEPABDbSet(pDb->pGRPDesc, szKey, cbKey + 1, moved.c_str(), (int)moved.size() + 1) < 0)
				return -1;
		}
	}
	if (ZEPABDbSet(pDb->pGRPName, szKey, cbKey + 1, line.get(), cbText) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pGRPName failed, str=%s. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, szKey, MOLBErrorGet());
		return -1;
	}
	// When the built-in delete was refused, the old gid entry was never removed, so writing it
	// again is skipped.
	if (!fKeepGid) {
		char szGid[16];
		// This is the same "%06d" key form that ZEPAGroupDBDelete removes.
		int cbGid = snprintf(szGid, sizeof szGid, "%06d", pGroup->gid) + 1;
		if (ZEPABDbSet(pDb->pGRPGID, szGid, cbGid, szKey, cbKey + 1) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbSet pGRPGID failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	return 0;
}
