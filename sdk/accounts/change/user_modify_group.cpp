/*
 * Applies a map of user renames to the members of every local and domain group. It walks the group
 * index by cursor, uppercases each member name to look it up in pMap, and collects each group with
 * at least one hit. Only after the walk are those groups rewritten, and then the group files are
 * dumped once. A set of uppercased group names already seen skips a group met twice. The change is
 * begun only when some group is to be written.
 */
#include <syslog.h>

#include <string>
#include <vector>

#include "account_txn.h"
#include "error_state.h"
#include "holders.h"
#include "molb_hash.h"
#include "molb_unicode.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_user_list.h"

namespace {

using Record = molb::Held<ZEPAGROUP, ZEPAGroupFree>;

/* A group whose members changed, stored once the walk is over. */
struct Changed {
	// key is the group's uppercased name, passed to ZEPAGroupDBSet as the record's current key;
	// name is the text as stored.
	std::string key, name;
	int32_t gid;
	// Every kept member in order, a mapped one replaced by its new name; an empty new name is
	// dropped when the group is written, so mapping a user to "" removes it.
	std::vector<std::string> members;
};

} // namespace

int ZEPAUserModifyGroup(MOLBSZHASH *pMap)
{
	if (!pMap) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::Held<MOLBSZHASH, MOLBSzHashFree> seen(MOLBSzHashAlloc(512));
	if (!seen.p) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	/* called alone, this is a change of its own, inside a user change it joins that one;
	 * rolled back, if at all, once the index is closed */
	zepa_accounts::AccountChange change;
	molb::HeldPtr<ZEPAGROUPDB, ZEPAGroupDBClose> db(ZEPAGroupDBOpen());
	if (!db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (ZEPABDbCursorSetType(db->pGRPName, BDB_CURSOR_FIRST) < 0)
		return -1;
	Record group;
	std::vector<Changed> changed;
	for (;;) {
		if (ZEPAGroupDBGetByCursor(db.get(), &group.p, ZEPA_GROUP_LOCAL | ZEPA_GROUP_DOMAIN, 0) < 0) {
			if (MOLBErrorGet() == MOLB_ERR_DB_END)
				break;
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBGetByCursor() error. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		// Advanced right after the read, so the next call returns the following group.
		ZEPABDbCursorSetType(db->pGRPName, BDB_CURSOR_NEXT);
		char key[492];
		int32_t len = MOLBUnicodeUTF8StrUpper(group.p->szName, key, sizeof key);
		// A result that fills the whole buffer counts as a failure too; when len is negative, the
		// conversion's own code stays set.
		if (len < 0 || len >= static_cast<int32_t>(sizeof key)) {
			syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper [%s] failed", MOLB_SOURCE, __LINE__,
			       group.p->szName);
			if (len >= 0)
				MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		// Only the first record met under an uppercased name is looked at; any later one under the
		// same name is skipped.
		if (SzMOLBSzHashGetValue(seen.p, key))
			continue;
		if (MOLBSzHashSetValue(&seen.p, key, "") < 0) {
			syslog(LOG_ERR, "%s:%d HashSetValue failed.", MOLB_SOURCE, __LINE__);
			return -1;
		}
		if (!group.p->ppszMember || !group.p->ppszMember[0])
			continue;
		Changed c;
		bool any = false;
		for (char **pp = group.p->ppszMember; *pp; pp++) {
			// Empty member names are neither looked up nor carried over, so a group that is
			// rewritten loses them.
			if (!**pp)
				continue;
			char member[493];
			int32_t m = MOLBUnicodeUTF8StrUpper(*pp, member, sizeof member);
			if (m < 0 || m >= static_cast<int32_t>(sizeof member)) {
				syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s", MOLB_SOURCE, __LINE__,
				       *pp);
				if (m >= 0)
					MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
				return -1;
			}
			// The lookup uses the uppercased old name. For example, member "bob" is looked up as
			// "BOB", and a value "robert" replaces it.
			const char *renamed = SzMOLBSzHashGetValue(pMap, member);
			any = any || renamed;
			c.members.emplace_back(renamed ? renamed : *pp);
		}
		if (!any)
			continue;
		c.key.assign(key, len);
		c.name = group.p->szName;
		c.gid = group.p->gid;
		changed.push_back(std::move(c));
	}
	// No group matched means no Begin and no write at all; the walk alone changes nothing.
	if (!changed.empty() && change.Begin() < 0)
		return -1;
	// The writes come after the walk has ended, so the cursor never runs over an index being
	// changed.
	for (Changed &c : changed) {
		std::vector<char *> members;
		for (std::string &m : c.members)
			if (!m.empty())
				members.push_back(m.data());
		members.push_back(nullptr);
		Record next;
		// The record is rebuilt from the stored name, gid and new members, and written under its
		// old key.
		if (ZEPAGroupAlloc2(&next.p, c.name.c_str(), c.gid, members.data()) < 0 ||
		    ZEPAGroupDBSet(db.get(), c.key.c_str(), static_cast<int32_t>(c.key.size()), next.p) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBSet %s failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       c.name.c_str(), MOLBErrorGet());
			return -1;
		}
	}
	// One dump covers every group rewritten above.
	if (!changed.empty() && ZEPAGroupDBDump(db.get()) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return change.Commit();
}
