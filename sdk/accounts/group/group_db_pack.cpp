/*
 * Formats a unix group as a name index line, name:x:gid:members, and grows the caller's buffer as
 * needed. It returns the text length plus its NUL. Names and members that would break the line are
 * refused. The member list passes through ZEPAUserGetValidUserList. Gids at or above
 * ZEPA_GID_FIRST_FREE have the list wrapped in nobody entries.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "group_private.h"
#include "molb_proc.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBPackFromUnix(struct group *pUnix, char **pszBuf, int32_t *pcbBuf)
{
	if (!pUnix || !pszBuf || !pcbBuf || (*pszBuf && *pcbBuf <= 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (!pUnix->gr_name || pUnix->gr_name[0] == '\0' || HasLineBreak(pUnix->gr_name) ||
	    strchr(pUnix->gr_name, ':')) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NAME);
		return -1;
	}
	static char szPasswd[] = "x";
	// The caller's struct is changed: gr_passwd now points at this static "x".
	pUnix->gr_passwd = szPasswd;
	char *none[] = {nullptr};
	// A null gr_mem is treated as an empty member list.
	char **members = pUnix->gr_mem ? pUnix->gr_mem : none;
	/* a member must stay one name on one line */
	for (char **pp = members; *pp; pp++) {
		if (HasLineBreak(*pp) || strpbrk(*pp, ":,")) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
	}
	char *szList = nullptr;
	int32_t cbList = 0;
	if (ZEPAUserGetValidUserList(members, &szList, &cbList) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAUserGetValidUserList() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		free(szList);
		return -1;
	}
	CharPtr list(szList);
	// For a gid at or above ZEPA_GID_FIRST_FREE, the list "a,b" is written as "nobody,a,b,nobody",
	// and an empty list as "nobody,nobody".
	bool wrapped = (uint32_t)pUnix->gr_gid >= ZEPA_GID_FIRST_FREE;
	bool empty = list.get()[0] == '\0';
	/* name, "x", a gid of any width, the list and the "nobody" wrapper */
	size_t cbNeed = strlen(pUnix->gr_name) + strlen(list.get()) + 3 + 12 + 16 + 1;
	if (cbNeed > INT32_MAX || ZEPACheckAndRealloc(reinterpret_cast<void **>(pszBuf), pcbBuf,
	                                              (int32_t)cbNeed) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	int gid = (int)pUnix->gr_gid;
	int n;
	if (!wrapped && !empty)
		n = snprintf(*pszBuf, *pcbBuf, "%s:%s:%d:%s", pUnix->gr_name, "x", gid, list.get());
	else if (!wrapped)
		n = snprintf(*pszBuf, *pcbBuf, "%s:%s:%d:", pUnix->gr_name, "x", gid);
	else if (!empty)
		n = snprintf(*pszBuf, *pcbBuf, "%s:%s:%d:nobody,%s,nobody", pUnix->gr_name, "x", gid,
		             list.get());
	else
		n = snprintf(*pszBuf, *pcbBuf, "%s:%s:%d:nobody,nobody", pUnix->gr_name, "x", gid);
	// snprintf counts the characters without the NUL, so the result includes the NUL, matching
	// what ZEPABDbSet is given.
	return n + 1;
}
