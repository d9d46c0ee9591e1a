/*
 * Adds, renames or removes one member of the local group smmsp. It reads the group's current
 * members, edits that list of names, and stores the whole list back through ZEPAGroupSet as a
 * modify with gid 25 and the local type. Names are matched without regard to case, and the group
 * must already exist.
 */
#include <strings.h>
#include <syslog.h>

#include <vector>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPASmmspGroupSet(const char *szOldUser, const char *szNewUser, int32_t operation)
{
	// An operation outside the three passes this check and only writes the current list back
	// unchanged.
	if ((operation == ZEPA_SMMSP_ADD && !szNewUser) ||
	    (operation == ZEPA_SMMSP_RENAME && (!szOldUser || !szNewUser)) ||
	    (operation == ZEPA_SMMSP_DELETE && !szOldUser)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ListPtr members = NewList();
	if (!members)
		return -1;
	// The list is released for the call, which works through the pointer, and is held again
	// whatever the call returned.
	MOLBSZLIST *m = members.release();
	int32_t rc = ZEPAGroupListMember("smmsp", &m);
	members.reset(m);
	/* a missing group is not made here: the call fails as a modify of it would */
	if (rc < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupListMember [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, "smmsp", MOLBErrorGet());
		return -1;
	}
	try {
		std::vector<char *> names;
		for (int32_t i = 0; i < members->cItems; i++)
			names.push_back(SzMOLBSzListGet(members.get(), i));
		// The walk runs from the end, so erase never shifts a name not yet visited; every match is
		// renamed or removed, not only the first.
		for (size_t i = names.size(); i-- > 0;) {
			if (!szOldUser || strcasecmp(names[i], szOldUser) != 0)
				continue;
			if (operation == ZEPA_SMMSP_RENAME)
				names[i] = const_cast<char *>(szNewUser);
			else if (operation == ZEPA_SMMSP_DELETE)
				names.erase(names.begin() + i);
		}
		if (operation == ZEPA_SMMSP_ADD)
			names.push_back(const_cast<char *>(szNewUser));
		// ZEPAGroupSet reads the members as an array ended by a null pointer; the names point into
		// members or at szNewUser, and both outlive that call.
		names.push_back(nullptr);
		char szName[] = "smmsp";
		ZEPAGROUP group {};
		group.szName = szName;
		group.gid = 25;
		group.ppszMember = names.data();
		group.type = ZEPA_GROUP_LOCAL;
		// The old name equals the new one, so SetLocked treats this as a modify and fails with
		// MOLB_ERR_GROUP_NOT_FOUND when the group is gone.
		if (ZEPAGroupSet("smmsp", &group) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAGroupSet [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, "smmsp", MOLBErrorGet());
			return -1;
		}
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	return 0;
}
