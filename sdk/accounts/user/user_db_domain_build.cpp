/*
 * Adds domain users to the name index from the domain list, but only when the WINS query succeeds
 * and reports SMB on and domain membership; otherwise nothing is added and it succeeds. Each kept
 * name holds a backslash, is keyed upper-cased, and is stored as a passwd-style line with uid and
 * gid -1. A missing list returns MOLB_ERR_NO_FILE.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_unicode.h"
#include "user_db_files.h"
#include "zepa_wins.h"

using namespace zepa_user;

static int32_t UserDBDomainBuildBody(ZEPABDB *pNameFile)
{
	if (pNameFile == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char szWorkgroup[64] = {};
	int isDomain = 0, smbOn = 0;
	if (ZEPAWinsQuery1(szWorkgroup, sizeof szWorkgroup, &isDomain, &smbOn) != 0 || !smbOn ||
	    !isDomain)
		return 0;
	molb::FilePtr file(fopen(kDomainUser, "re"));
	if (!file) {
		const int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, err == ENOENT ? MOLB_ERR_NO_FILE : MOLB_ERR_OPEN,
		                      "%s:%d fopen(%s) failed. errno=%s", kDomainUser, strerror(err));
	}
	molb::LineReader reader;
	bool any = false;
	std::string record;
	while (reader.Next(file.get())) {
		std::string_view line = reader.View();
		// The last colon ends the name, so "DOM\a:b:x" yields the name "DOM\a:b".
		size_t colon = line.rfind(':');
		if (colon == std::string_view::npos)
			continue;
		any = true;
		std::string name(line.substr(0, colon));
		/* only DOMAIN\account names are domain users */
		if (name.find('\\') == std::string::npos)
			continue;
		char key[2 * kNameKeySize];
		int32_t cb = MOLBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key);
		// A result that fills the whole key buffer leaves no room for its NUL, so that line is
		// skipped like a failed one; only a memory failure stops the build.
		if (cb < 0 || cb >= static_cast<int32_t>(sizeof key)) {
			syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE, __LINE__,
			       name.c_str());
			if (cb < 0 && MOLBError == MOLB_ERR_NO_MEMORY)
				return -1;
			continue;
		}
		record = name + ":x:-1:-1:::";
		if (ZEPABDbSet(pNameFile, key, cb + 1, record.c_str(), static_cast<int32_t>(record.size()) + 1) != 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	if (reader.Failed()) {
		/* a list read in part would stamp an import that left users out */
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ, "%s:%d read(%s) failed. errno=%d/%m",
		                      kDomainUser, errno);
	}
	if (!any)
		syslog(LOG_ERR, "%s:%d domain user build nothing", MOLB_SOURCE, __LINE__);
	ZEPABDbDomainExpireTimeSet(pNameFile);
	return 0;
}

extern "C" int32_t UserDBDomainBuild(ZEPABDB *pNameFile)
{
	return NoThrow([&] { return UserDBDomainBuildBody(pNameFile); });
}
