/*
 * Adds the domain groups listed in the domain group file to the name index, but only when the
 * workgroup query reports both SMB on and domain membership. Otherwise it returns 0 and leaves the
 * index untouched. Each line is cut at its last ':', and names holding a backslash are stored
 * under their uppercased key. Afterwards the domain expire time is set.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "file_rewrite.h"
#include "group_private.h"
#include "zepa_group_db.h"
#include "zepa_wins.h"

using namespace zepa_group;

int32_t GroupDBDomainBuild(ZEPABDB *pNameDb)
{
	if (!pNameDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char szWorkgroup[64];
	int isDomain = 0, smbOn = 0;
	// A failed query is treated like SMB off: 0 is returned and nothing is added.
	if (ZEPAWinsQuery1(szWorkgroup, sizeof szWorkgroup, &isDomain, &smbOn) < 0 || !smbOn ||
	    !isDomain)
		return 0;
	molb::FilePtr f(fopen(ZEPA_DOMAIN_GROUP_FILE, "re"));
	if (!f) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d fopen(%s) failed. errno=%s",
		                      ZEPA_DOMAIN_GROUP_FILE, strerror(errno));
	}
	molb::LineReader reader;
	int count = 0;
	try {
		while (reader.Next(f.get())) {
			char *text = reader.Text();
			// Cutting at the last ':' keeps a name that holds ':' whole; "DOM\a:b:rest" gives
			// "DOM\a:b".
			char *colon = strrchr(text, ':');
			if (!colon)
				continue;
			*colon = '\0';
			// Local names are counted too, so the log below fires only when no line had a ':'.
			count++;
			/* only DOMAIN\group names are domain groups: another would replace a local group */
			if (!strchr(text, '\\'))
				continue;
			char szKey[256];
			int cbKey = UpperKey(text, szKey, sizeof szKey);
			if (cbKey < 0) {
				syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE,
				       __LINE__, text);
				return -1;
			}
			// The fixed ":x:-1:" tail is what UnpackDomainLine checks for when it reads the line
			// back.
			std::string line = std::string(text) + ":x:-1:";
			if (ZEPABDbSet(pNameDb, szKey, cbKey + 1, line.c_str(), (int)line.size() + 1) < 0) {
				syslog(LOG_ERR, "%s:%d ZEPABDbSet() failed! zepaerr=0x%04X", MOLB_SOURCE,
				       __LINE__, MOLBErrorGet());
				return -1;
			}
		}
	} catch (...) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (count == 0)
		syslog(LOG_ERR, "%s:%d domain group build nothing", MOLB_SOURCE, __LINE__);
	ZEPABDbDomainExpireTimeSet(pNameDb);
	return 0;
}
