#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

struct Dbs {
	ZEPAGROUPDB *groups = nullptr;
	ZEPAUSERDB *users = nullptr;
	~Dbs()
	{
		ZEPAUserDBClose(users);
		ZEPAGroupDBClose(groups);
	}
};

struct Lists {
	char *text[3] = {};
	int cb[3] = {};
	~Lists()
	{
		for (char *p : text)
			free(p);
	}
};

} // namespace

ZEPASHARE *ShareAllocFromConf(const char *szName, MOLBSZHASH *pPairs)
{
	if (!szName || !pPairs) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	Dbs dbs;
	dbs.groups = ZEPAGroupDBOpen();
	dbs.users = dbs.groups ? ZEPAUserDBOpen() : nullptr;
	if (!dbs.groups || !dbs.users) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return nullptr;
	}
	const char *keys[3] = {"invalid users", "write list", "read list"};
	const int32_t types[3] = {SHARE_FTYPE_NO_GUEST, SHARE_FTYPE_GUEST_WRITE, SHARE_FTYPE_GUEST_READ};
	Lists lists;
	int32_t fType = 0;
	for (int i = 0; i < 3; i++) {
		const char *raw = SzMOLBSzHashGetValue(pPairs, keys[i]);
		if (!raw) {
			syslog(LOG_NOTICE, "%s:%d ZEPAUserGetValidUserList2 error. sz[%d]=[%s]", MOLB_SOURCE,
			       __LINE__, i, "NULL");
			continue;
		}
		/* the normaliser fails only when the box cannot answer (no memory, an index
		 * unreadable): an emptied list would open the share to everyone, so the share
		 * is not made */
		if (ZEPAUserGetValidUserList2(raw, &lists.text[i], &lists.cb[i], dbs.groups, dbs.users) < 0) {
			syslog(LOG_NOTICE, "%s:%d ZEPAUserGetValidUserList2 error. sz[%d]=[%s]", MOLB_SOURCE,
			       __LINE__, i, raw);
			return nullptr;
		}
		if (!fType && strstr(lists.text[i], "@users"))
			fType = types[i];
	}
	if (!fType) {
		const char *guest = SzMOLBSzHashGetValue(pPairs, "guest ok");
		const char *writeable = SzMOLBSzHashGetValue(pPairs, "writeable");
		/* read as Samba reads them, an absent key being its default, no; a pair no type
		 * expresses (no guest yet writeable, or a value Samba refuses and then loads no
		 * share at all) becomes the type without guests, so that a dump never opens a
		 * share to guests that Samba kept closed */
		fType = ShareFTypeGetFromConf(guest ? guest : "no", writeable ? writeable : "no");
		if (fType < 0) {
			syslog(LOG_ERR, "%s:%d errno=%d unknown error!! guest ok = %s, writeable = %s", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet(), guest ? guest : "NULL", writeable ? writeable : "NULL");
			fType = SHARE_FTYPE_NO_GUEST;
		}
	}
	const char *browseable = SzMOLBSzHashGetValue(pPairs, "browseable");
	const char *ftpWriteOnly = SzMOLBSzHashGetValue(pPairs, "ftp write only");
	ZEPASHARE t {};
	t.szName = const_cast<char *>(szName);
	t.szComment = SzMOLBSzHashGetValue(pPairs, "comment");
	t.szPath = SzMOLBSzHashGetValue(pPairs, "path");
	t.szInvalidUsers = lists.text[0];
	t.szWriteList = lists.text[1];
	t.szReadList = lists.text[2];
	t.fType = fType;
	t.browseable = browseable && strcmp(browseable, "no") == 0 ? 0 : 1;
	t.ftpWriteOnly = ftpWriteOnly && strcmp(ftpWriteOnly, "yes") == 0 ? 1 : 0;
	return ZEPAShareAlloc(&t);
}
