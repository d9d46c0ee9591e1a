#include <string.h>
#include <syslog.h>

#include <string>

#include "account_txn.h"
#include "change_private.h"
#include "group_private.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"

using namespace zepa_group;

namespace {

using ShareDbPtr = molb::HeldPtr<ZEPASHAREDB, ZEPAShareDBClose>;

/* The @group entries of every share follow the group's new name; smb.conf is dumped
 * once after the walk. */
int RenameInShares(ZEPASHAREDB *pShares, const char *szOld, const char *szNew)
{
	ShareListRewrite shares(MOLB_SOURCE);
	auto edit = [szOld, szNew](char *szList, std::string &out) {
		char *text = nullptr;
		int rc = ReplaceGrpInString(szList, &text, szOld, szNew);
		if (rc < 0) {
			syslog(LOG_ERR, "%s:%d ReplaceGrpInString fail ZEPAErr=[0x%04X]", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		if (rc == 1) {
			CharPtr held(text);
			out = text;
		}
		return rc;
	};
	if (shares.Collect(pShares, edit) < 0)
		return -1;
	if (shares.Write(pShares) < 0) {
		if (shares.failed == ShareListRewrite::kSet)
			syslog(LOG_ERR, "%s:%d ZEPAShareDBSet failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
		else
			syslog(LOG_ERR, "%s:%d ZEPAShareDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
		return -1;
	}
	return 0;
}

/* The change itself, under the caller's locks. */
int SetLocked(const char *szOldName, ZEPAGROUP *pGroup)
{
	char szKey[128], szOldKey[128], szOldStored[128] = "";
	int cbOldKey = 0;
	if (szOldName) {
		cbOldKey = UpperKey(szOldName, szOldKey, sizeof szOldKey);
		if (cbOldKey < 0)
			return -1;
		if (cbOldKey == 0) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
	}
	int cbKey = UpperKey(pGroup->szName, szKey, sizeof szKey);
	if (cbKey < 0)
		return -1;
	if (cbKey == 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* same name means the same key, byte for byte */
	bool modify = szOldName && cbOldKey == cbKey && memcmp(szOldKey, szKey, cbKey) == 0;

	/* the share index is brought up to date while the old name still exists, or its
	 * build would drop the @group entries this rename is to carry over */
	/* rolled back, if at all, once the indexes are closed */
	zepa_accounts::AccountChange change;
	ShareDbPtr shares;
	if (szOldName) {
		shares.reset(ZEPAShareDBOpen());
		if (!shares) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
	}
	GroupDbPtr db(ZEPAGroupDBOpen());
	if (!db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	bool newGid = false;
	if (pGroup->gid == -1) {
		int32_t gid = ZEPAGroupGetFreeGid(db.get());
		if (gid < 0) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		pGroup->gid = gid;
		newGid = true;
	}
	int exists = ZEPAGroupDBCheckExists(db.get(), szKey, cbKey, nullptr, 0);
	if (modify && !exists) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
		return -1;
	}
	if (!modify && exists) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_EXISTS);
		return -1;
	}
	/* from the first index write on, the indexes, the group files and smb.conf change
	 * together or not at all, also when the process is killed */
	if (change.Begin() < 0)
		return -1;
	int rc;
	if (szOldName) {
		if (!ZEPAGroupDBCheckExists(db.get(), szOldKey, cbOldKey, szOldStored,
		                            sizeof szOldStored)) {
			MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
			return -1;
		}
		rc = ZEPAGroupDBSet(db.get(), szOldKey, cbOldKey, pGroup);
	} else {
		rc = ZEPAGroupDBSet(db.get(), nullptr, 0, pGroup);
	}
	if (rc < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBSet failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	if (newGid) {
		if (ZEPABDbDelete(db->pGRPGID, ZEPABDB_KEY_CURRENT_GID, ZEPABDB_KEY_CURRENT_GID_LEN) < 0 &&
		    MOLBErrorGet() != MOLB_ERR_NOT_FOUND) {
			MOLB_SET_ERROR(MOLB_ERR_DB_DELETE);
			return -1;
		}
		if (BDbMetaIntSet(db->pGRPGID, ZEPABDB_KEY_CURRENT_GID, ZEPABDB_KEY_CURRENT_GID_LEN,
		                  pGroup->gid) < 0) {
			MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
			return -1;
		}
	}
	if (ZEPAGroupDBDump(db.get()) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	db.reset();
	if (!szOldName || strcmp(szOldStored, pGroup->szName) == 0)
		return change.Commit();
	if (RenameInShares(shares.get(), szOldStored, pGroup->szName) < 0) {
		syslog(LOG_ERR, "%s:%d Rename group in smb.conf failed.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	return change.Commit();
}

} // namespace

int32_t ZEPAGroupSet(const char *szOldName, ZEPAGROUP *pGroup)
{
	if (!pGroup || !pGroup->szName || !pGroup->ppszMember) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	AccountLock lock;
	if (lock.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0)
		return -1;
	int rc;
	try {
		rc = SetLocked(szOldName, pGroup);
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		rc = -1;
	}
	if (lock.Release() < 0)
		return -1;
	return rc;
}
