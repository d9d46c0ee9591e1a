/*
 * Renames users in the invalid, write and read lists of every share, using
 * ZEPAUserModifyListConfig and pMap. A cursor walks the share index and copies each share whose
 * lists changed. Only after the walk are the copies written back; then the index is dumped and the
 * account change is committed.
 */
#include <stdlib.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "account_txn.h"
#include "error_state.h"
#include "holders.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

using Record = molb::Held<ZEPASHARE, ZEPAShareFree>;

/* A share whose lists changed, kept until the walk is over: the btree is not written
 * under a running cursor. */
struct Changed {
	std::string name, comment, path, lists[3];
	int32_t fType, browseable, ftpWriteOnly;
};

} // namespace

int ZEPAUserModifySmbConf(MOLBSZHASH *pMap)
{
	if (!pMap) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* called alone, this is a change of its own, inside a user change it joins that one;
	 * rolled back, if at all, once the index is closed */
	zepa_accounts::AccountChange change;
	// Because db is declared after change, it is destroyed first, so on an early return the index
	// is closed before any rollback.
	molb::HeldPtr<ZEPASHAREDB, ZEPAShareDBClose> db(ZEPAShareDBOpen());
	if (!db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_FIRST) < 0)
		return -1;
	Record share;
	std::vector<Changed> changed;
	int walked = 0;
	for (;;) {
		if (ZEPAShareDBCursorGet(db.get(), &share.p) < 0) {
			if (MOLBErrorGet() == MOLB_ERR_DB_END)
				break;
			syslog(LOG_ERR, "%s:%d ZEPAShareDBCursorGet() error. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		// The cursor is set to advance before the next get.
		ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_NEXT);
		walked++;
		char *in[3] = {share.p->szInvalidUsers, share.p->szWriteList, share.p->szReadList};
		Changed c;
		bool any = false;
		for (int i = 0; i < 3; i++) {
			char *out = nullptr;
			int cbOut = 0;
			int rc = ZEPAUserModifyListConfig(in[i], &out, &cbOut, pMap);
			// Any result other than 1, errors included, keeps the list as it was; the rewritten
			// text is copied before its buffer is freed.
			c.lists[i] = rc == 1 ? out : in[i];
			if (rc == 1) {
				any = true;
				free(out);
			}
		}
		if (!any)
			continue;
		c.name = share.p->szName;
		c.comment = share.p->szComment;
		c.path = share.p->szPath;
		c.fType = share.p->fType;
		c.browseable = share.p->browseable;
		c.ftpWriteOnly = share.p->ftpWriteOnly;
		changed.push_back(std::move(c));
	}
	// The change begins only when some share will be written.
	if (!changed.empty() && change.Begin() < 0)
		return -1;
	for (Changed &c : changed) {
		// t borrows the strings held in c, and those strings outlive the set call.
		ZEPASHARE t {};
		t.szName = c.name.data();
		t.szComment = c.comment.data();
		t.szPath = c.path.data();
		t.szInvalidUsers = c.lists[0].data();
		t.szWriteList = c.lists[1].data();
		t.szReadList = c.lists[2].data();
		t.fType = c.fType;
		t.browseable = c.browseable;
		t.ftpWriteOnly = c.ftpWriteOnly;
		if (ZEPAShareDBSet(db.get(), t.szName, &t) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAShareDBSet %s failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       t.szName, MOLBErrorGet());
			return -1;
		}
	}
	// The index is dumped whenever any share was walked, even if nothing changed.
	if (walked && ZEPAShareDBDump(db.get()) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAShareDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return change.Commit();
}
