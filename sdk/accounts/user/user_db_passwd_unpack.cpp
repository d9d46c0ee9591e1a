// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_unpack"

#include "error_state.h"
#include "user_private.h"

int ZEPAUserDBPasswdUnpack(const char *szLine, ZEPAUSERPASSWD **ppRecord, int *pcbRecord)
{
	if (!UserDBUnpackArgsOk(szLine, ppRecord, pcbRecord, ppRecord ? *ppRecord : nullptr))
		return -1;
	std::string_view f[7];
	// malformed lines are refused before the caller's buffer is touched
	if (UserSplitColon(szLine, f, 7) != 7) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	if (f[0].empty()) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	const std::string_view strings[5] = {f[0], f[1], f[4], f[5], f[6]};
	char *copies[5];
	void *buf = *ppRecord;
	const int rc = UserDBUnpackFill(sizeof(ZEPAUSERPASSWD), strings, 5, &buf, pcbRecord, copies);
	*ppRecord = static_cast<ZEPAUSERPASSWD *>(buf);
	if (rc < 0)
		return -1;
	ZEPAUSERPASSWD *record = *ppRecord;
	record->szName = copies[0];
	record->szPasswd = copies[1];
	record->szGecos = copies[2];
	record->szHome = copies[3];
	record->szShell = copies[4];
	record->uid = UserAtoi(f[2]);
	record->gid = UserAtoi(f[3]);
	return 0;
}
