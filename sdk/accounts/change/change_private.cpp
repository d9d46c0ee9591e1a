/* The helpers that several changes share: the walk that carries a rename or delete into
 * the lists of every share. */
#include <new>

#include "change_private.h"
#include "error_state.h"
#include "zepa_bdb.h"

// Each share's three lists go to edit in the order invalid users, write list, read list; a share
// kept for writing has all three filled in, changed or not.
int ShareListRewrite::Collect(ZEPASHAREDB *pDb, const Edit &edit)
{
	try {
		if (ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_FIRST) < 0) {
			failed = kWalk;
			return -1;
		}
		for (;;) {
			ZEPASHARE *s = nullptr;
			int rc = ZEPAShareDBCursorGet(pDb, &s);
			molb::HeldPtr<ZEPASHARE, ZEPAShareFree> share(s);
			if (rc < 0) {
				/* only the end of the data ends the walk well */
				if (MOLBErrorGet() == MOLB_ERR_DB_END)
					return 0;
				failed = kWalk;
				return -1;
			}
			// The cursor is set to next before the edit, so the next read returns the following
			// share; walked_ notes that the index held at least one share.
			ZEPABDbCursorSetType(pDb->pDb, BDB_CURSOR_NEXT);
			walked_ = true;
			Changed c;
			char *own[3] = {share->szInvalidUsers, share->szWriteList, share->szReadList};
			bool any = false;
			for (int i = 0; i < 3; i++) {
				rc = edit(own[i], c.lists[i]);
				if (rc < 0) {
					failed = kEdit;
					failedShare = share->szName;
					return -1;
				}
				// An unchanged list keeps its current text, so that Write can store all three from
				// strings.
				if (rc == 0)
					c.lists[i] = own[i];
				any = any || rc == 1;
			}
			if (!any)
				continue;
			// Only shares with a change are moved into shares_; every other record is freed when
			// share leaves scope.
			c.share = std::move(share);
			shares_.push_back(std::move(c));
		}
	} catch (const std::bad_alloc &) {
		MOLBErrorSetEx(MOLB_ERR_NO_MEMORY, source_, __LINE__);
		failed = kWalk;
		return -1;
	}
}

int ShareListRewrite::Write(ZEPASHAREDB *pDb)
{
	for (Changed &c : shares_) {
		// The copy keeps every field of the stored record, and only its three list pointers are
		// aimed at the new strings held in shares_.
		ZEPASHARE t = *c.share;
		t.szInvalidUsers = c.lists[0].data();
		t.szWriteList = c.lists[1].data();
		t.szReadList = c.lists[2].data();
		if (ZEPAShareDBSet(pDb, c.share->szName, &t) < 0) {
			failed = kSet;
			failedShare = c.share->szName;
			return -1;
		}
	}
	// Dumped once whenever the walk saw a share, even if none changed.
	if (walked_ && ZEPAShareDBDump(pDb) < 0) {
		failed = kDump;
		return -1;
	}
	return 0;
}
