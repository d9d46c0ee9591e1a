// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_build"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "byte_order.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "user_db_files.h"

using namespace zepa_user;

// Fills the name index with each passwd line keyed by upper-cased name. It also fills the uid
// index with a zero-padded six-digit uid key whose value is that name key. Blank and '#' lines,
// lines with fewer than three colons, and names that cannot be keyed are skipped; a uid that does
// not parse aborts the build.
static int32_t UserDBPasswdBuildBody(ZEPAUSERDB *pDb)
{
	if (pDb == NULL || pDb->pPWDName == NULL || pDb->pPWDUID == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(kPasswd, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(UserLineText(reader.View()));
		if (line.empty() || line[0] == '#')
			continue;
		size_t c1 = line.find(':');
		size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
		size_t c3 = c2 == std::string::npos ? c2 : line.find(':', c2 + 1);
		// The third colon must exist so that the uid field after the second one is complete.
		if (c3 == std::string::npos)
			continue;
		char key[kNameKeySize];
		int32_t cbKey = UserDBLineKey(std::string_view(line).substr(0, c1), key, kPasswd, line);
		if (cbKey < 0)
			return -1;
		if (cbKey == 0)
			continue;
		const char *szUid = line.c_str() + c2 + 1;
		const int32_t uid = Atoi32(szUid);
		// A zero result is accepted only when the field starts with '0'. For example, "abc" fails
		// the whole build while "0" passes.
		if (uid == 0 && szUid[0] != '0') {
			MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
			return -1;
		}
		/* A uid of more than six digits keeps its whole key: cut to six it would name
		 * another user. */
		char uidKey[16];
		// Example: uid 42 gives key "000042", length 7 counting the NUL.
		int cbUid = snprintf(uidKey, sizeof uidKey, "%06d", uid) + 1;
		// The uid record's value is the name key with its NUL, so a uid lookup yields the key used
		// in the name index.
		if (ZEPABDbSet(pDb->pPWDName, key, cbKey, line.c_str(), static_cast<int32_t>(line.size()) + 1) != 0 ||
		    ZEPABDbSet(pDb->pPWDUID, uidKey, cbUid, key, cbKey) != 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbSet() failed! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	// A read error ends the loop like end of file, so it is caught only here.
	if (reader.Failed()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ, "%s:%d feof failed. errno=%d/%m", errno);
	}
	return 0;
}

extern "C" int32_t UserDBPasswdBuild(ZEPAUSERDB *pDb)
{
	return NoThrow([&] { return UserDBPasswdBuildBody(pDb); });
}
