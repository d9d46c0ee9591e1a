/*
 * Turns a stored name index line back into a ZEPAGROUP. A line that splits on ':' into exactly
 * four fields is read as name, password, gid and members. Any other line goes to UnpackDomainLine,
 * which accepts only a name holding a backslash followed by the fixed tail ":x:-1:". The member
 * field is split on ',' into the null-ended array that ZEPAGroupAlloc2 takes.
 */
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "group_private.h"
#include "molb_string.h"
#include "zepa_group_db.h"

using namespace zepa_group;

namespace {

/* An imported domain name may hold ':' itself: its line is read by its fixed tail. */
int32_t UnpackDomainLine(const char *szLine, ZEPAGROUP **ppGroup)
{
	static const char kTail[] = ":x:-1:";
	size_t len = strlen(szLine), cbTail = sizeof kTail - 1;
	// The line must be longer than the tail, end with it, and hold a backslash before it.
	if (len <= cbTail || strcmp(szLine + len - cbTail, kTail) != 0 ||
	    !memchr(szLine, '\\', len - cbTail)) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	// "DOM\a:b:x:-1:" gives the name "DOM\a:b".
	std::string name(szLine, len - cbTail);
	char *none[] = {nullptr};
	// Domain groups always get gid -1 and no members.
	if (ZEPAGroupAlloc2(ppGroup, name.c_str(), -1, none) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupAlloc2 failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 0;
}

}

int32_t ZEPAGroupDBUnpack(const char *szLine, ZEPAGROUP **ppGroup)
{
	if (!szLine || !ppGroup) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ListPtr fields = NewList();
	ListPtr members = NewList();
	if (!fields || !members)
		return -1;
	MOLBSZLIST *f = fields.release();
	int32_t n = MOLBStrSep(szLine, ":", &f);
	fields.reset(f);
	if (n < 0)
		return -1;
	// A local line has four fields; a domain name holding ':' gives more.
	if (fields->cItems != 4)
		return UnpackDomainLine(szLine, ppGroup);
	const char *szName = SzMOLBSzListGet(fields.get(), 0);
	// An empty name field is refused rather than stored as a group with no name.
	if (szName[0] == '\0') {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NAME);
		return -1;
	}
	MOLBSZLIST *m = members.release();
	n = MOLBStrSep(SzMOLBSzListGet(fields.get(), 3), ",", &m);
	members.reset(m);
	if (n < 0) {
		syslog(LOG_ERR, "%s:%d MOLBStrSep() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	int32_t gid = ParseGid(SzMOLBSzListGet(fields.get(), 2));
	std::vector<char *> array;
	try {
		// Reserving room first means the push_back calls below cannot throw, so only this step
		// needs a catch.
		array.reserve(members->cItems + 1);
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	for (int32_t i = 0; i < members->cItems; i++)
		array.push_back(SzMOLBSzListGet(members.get(), i));
	// The terminating null marks the end of the array for ZEPAGroupAlloc2.
	array.push_back(nullptr);
	if (ZEPAGroupAlloc2(ppGroup, szName, gid, array.data()) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupAlloc2 failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 0;
}
