/*
 * Fills a struct group with pointers into the given group, so it stays valid only while that group
 * does; the password is always "x".
 */
#include "group_private.h"

int32_t ZEPAGroupToUnixGroup(const ZEPAGROUP *pGroup, struct group *pUnix)
{
	if (!pGroup || !pUnix) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	static char szPasswd[] = "x";
	pUnix->gr_name = pGroup->szName;
	pUnix->gr_passwd = szPasswd;
	pUnix->gr_gid = (gid_t)pGroup->gid;
	pUnix->gr_mem = pGroup->ppszMember;
	return 0;
}
