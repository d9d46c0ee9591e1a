#include <stdlib.h>
#include <syslog.h>

#include <string>

#include "account_txn.h"
#include "change_private.h"
#include "error_state.h"
#include "holders.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

int ZEPAUserModifySmbConf(MOLBSZHASH *pMap)
{
	if (!pMap) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* called alone, this is a change of its own, inside a user change it joins that one;
	 * rolled back, if at all, once the index is closed */
	zepa_accounts::AccountChange change;
	molb::HeldPtr<ZEPASHAREDB, ZEPAShareDBClose> db(ZEPAShareDBOpen());
	if (!db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	ShareListRewrite shares(MOLB_SOURCE);
	auto edit = [pMap](char *szList, std::string &out) {
		char *text = nullptr;
		int cbText = 0;
		/* a list that cannot be rewritten is kept as it is */
		if (ZEPAUserModifyListConfig(szList, &text, &cbText, pMap) != 1)
			return 0;
		molb::MallocPtr<char> held(text);
		out = text;
		return 1;
	};
	if (shares.Collect(db.get(), edit) < 0) {
		if (shares.failed == ShareListRewrite::kWalk)
			syslog(LOG_ERR, "%s:%d ZEPAShareDBCursorGet() error. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
		return -1;
	}
	if (!shares.Empty() && change.Begin() < 0)
		return -1;
	if (shares.Write(db.get()) < 0) {
		if (shares.failed == ShareListRewrite::kSet)
			syslog(LOG_ERR, "%s:%d ZEPAShareDBSet %s failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       shares.failedShare.c_str(), MOLBErrorGet());
		else
			syslog(LOG_ERR, "%s:%d ZEPAShareDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
		return -1;
	}
	return change.Commit();
}
