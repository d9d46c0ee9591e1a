/*
 * Copies the LM and NT fields of a user's smb index line into two caller buffers of exactly 33
 * bytes each. The name's key is looked up under a read frame, which is closed before the line is
 * parsed. The line must split at ':' into exactly seven items, and items 2 and 3 are written,
 * truncated to 32 characters. Returns 0, or -1 with the error set, and the buffers stay unwritten
 * on any failure.
 */
#include <stdio.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_list.h"
#include "molb_string.h"
#include "user_db_files.h"
#include "zepa_user.h"

using namespace zepa_user;

static int32_t ZEPAUserGetSmbPasswdBody(const char *szName, char *szLM, int32_t cbLM, char *szNT,
                                        int32_t cbNT)
{
	if (szName == NULL || szLM == NULL || cbLM != 33 || szNT == NULL || cbNT != 33) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[kNameKeySize];
	int32_t cbKey = UserLookupKey(szName, key, MOLB_SOURCE, __LINE__);
	if (cbKey < 0)
		return -1;
	ReadFrame frame;
	if (frame.Open(kReadSmb) != 0)
		return -1;
	Record line;
	int32_t rc = Get(frame.Db()->pPWDSMB, key, cbKey, line);
	if (frame.Close() != 0)
		return -1;
	if (rc != 0) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return -1;
	}
	MOLBSZLIST *pFields = PslMOLBSzListAlloc(512);
	if (pFields == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	std::string text(line.Text());
	rc = MOLBStrSep(text.c_str(), ":", &pFields);
	if (rc >= 0 && pFields->cItems != 7) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		rc = -1;
	}
	if (rc >= 0) {
		snprintf(szLM, 33, "%s", SzMOLBSzListGet(pFields, 2));
		snprintf(szNT, 33, "%s", SzMOLBSzListGet(pFields, 3));
	}
	MOLBSzListFree(pFields);
	return rc >= 0 ? 0 : -1;
}

extern "C" int32_t ZEPAUserGetSmbPasswd(const char *szName, char *szLM, int32_t cbLM, char *szNT, int32_t cbNT)
{
	return NoThrow([&] { return ZEPAUserGetSmbPasswdBody(szName, szLM, cbLM, szNT, cbNT); });
}
