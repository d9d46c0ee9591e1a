/*
 * Gathers the domain users named in share write lists and pushes each into *ppList once through
 * UserPushDUserOne; a hash of names already seen is kept across all shares. A plain item is
 * offered as it stands. An item starting with '@' names a group, and its members are offered
 * instead. The group of all domain users is expanded from the domain index, after which the walk
 * stops. Returns the number of names added.
 */
#include <strings.h>
#include <syslog.h>

#include <string_view>

#include "error_state.h"
#include "holders.h"
#include "molb_string.h"
#include "zepa_group.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "user_db_files.h"
#include "user_private.h"

using namespace zepa_user;

namespace {

// Opens the share index on construction and closes it on destruction; p stays null if the open
// fails.
struct ShareDb {
	ZEPASHAREDB *p = ZEPAShareDBOpen();
	~ShareDb()
	{
		if (p)
			ZEPAShareDBClose(p);
	}
};

using Share = molb::Held<ZEPASHARE, ZEPAShareFree>;

using List = molb::Held<MOLBSZLIST, MOLBSzListFree>;
using Hash = molb::Held<MOLBSZHASH, MOLBSzHashFree>;

/* The group that stands for every domain user, in whatever letter case it was written. */
bool IsAllDomainUsers(std::string_view group)
{
	constexpr std::string_view kAll = "\\domain users";
	// Searches the whole text without regard to case: "CORP\Domain Users" matches at offset 4.
	for (size_t i = 0; i + kAll.size() <= group.size(); i++)
		if (strncasecmp(group.data() + i, kAll.data(), kAll.size()) == 0)
			return true;
	return false;
}

} // namespace

static int32_t ZEPAUserPushDUserUsedBody(MOLBSZLIST **ppList)
{
	if (ppList == NULL || *ppList == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ShareDb db;
	if (db.p == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	List items(PslMOLBSzListAlloc(512)), members(PslMOLBSzListAlloc(512));
	Hash seen(MOLBSzHashAlloc(512));
	if (items.p == NULL || members.p == NULL || seen.p == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (ZEPABDbCursorSetType(db.p->pDb, BDB_CURSOR_FIRST) < 0)
		return -1;
	Share share;
	int32_t count = 0;
	for (;;) {
		if (ZEPAShareDBCursorGet(db.p, &share.p) < 0) {
			if (MOLBErrorGet() == MOLB_ERR_DB_END)
				return count;
			syslog(LOG_ERR, "%s:%d ZEPAShareDBCursorGet() error. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		// The cursor is moved on before the next get so that the loop advances.
		ZEPABDbCursorSetType(db.p->pDb, BDB_CURSOR_NEXT);
		// items and members are reused for each share and each group, so they are emptied first.
		MOLBSzListClear(items.p);
		if (MOLBStrSep(share.p->szWriteList, ",", &items.p) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBStrSep failed", MOLB_SOURCE, __LINE__);
			return -1;
		}
		for (int32_t i = 0; i < items.p->cItems; i++) {
			const char *item = SzMOLBSzListGet(items.p, i);
			if (item[0] != '@') {
				const int32_t rc = UserPushDUserOne(item, ppList, &seen.p);
				if (rc < 0)
					return -1;
				count += rc;
				continue;
			}
			const bool all = IsAllDomainUsers(item + 1);
			MOLBSzListClear(members.p);
			if ((all ? UserEnumIndex(&members.p, USER_ENUM_DOMAIN)
			         : ZEPAGroupListMember(item + 1, &members.p)) < 0) {
				/* a group unknown here (a domain group not imported) has no members to
				 * offer; it must not fail the enumeration of every user */
				if (all || MOLBErrorGet() != MOLB_ERR_GROUP_NOT_FOUND)
					return -1;
				// After a group is not found, the member list is emptied so that it offers no
				// members.
				MOLBSzListClear(members.p);
			}
			for (int32_t m = 0; m < members.p->cItems; m++) {
				const int32_t rc = UserPushDUserOne(SzMOLBSzListGet(members.p, m), ppList, &seen.p);
				if (rc < 0)
					return -1;
				count += rc;
			}
			/* every domain user has been offered: nothing more can be added */
			if (all)
				return count;
		}
	}
}

extern "C" int32_t ZEPAUserPushDUserUsed(MOLBSZLIST **ppList)
{
	return NoThrow([&] { return ZEPAUserPushDUserUsedBody(ppList); });
}
