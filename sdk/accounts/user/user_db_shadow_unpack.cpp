// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
// All errors set and lines logged here report under this source name, the same one the unpack
// helpers use.
#define MOLB_SOURCE "user_db_unpack"

#include "error_state.h"
#include "user_private.h"

// The name and password are copied behind the record header, and the other seven fields are parsed
// as ints. Returns 0, or -1 with the error set.
int ZEPAUserDBShadowUnpack(const char *szLine, ZEPAUSERSHADOW **ppRecord, int *pcbRecord)
{
	if (!UserDBUnpackArgsOk(szLine, ppRecord, pcbRecord, ppRecord ? *ppRecord : nullptr))
		return -1;
	std::string_view f[9];
	// Any other field count is refused before the caller's buffer is touched; for example "a:b:1"
	// gives 3.
	if (UserSplitColon(szLine, f, 9) != 9) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	if (f[0].empty()) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	const std::string_view strings[2] = {f[0], f[1]};
	char *copies[2];
	// *ppRecord takes back buf before rc is checked, so the caller holds the buffer as the fill
	// left it, even after a failure.
	void *buf = *ppRecord;
	const int rc = UserDBUnpackFill(sizeof(ZEPAUSERSHADOW), strings, 2, &buf, pcbRecord, copies);
	*ppRecord = static_cast<ZEPAUSERSHADOW *>(buf);
	if (rc < 0)
		return -1;
	ZEPAUSERSHADOW *record = *ppRecord;
	record->szName = copies[0];
	record->szPasswd = copies[1];
	// Fields 2 to 8 fill these in order, and an empty or non-numeric field reads as 0.
	int *numbers[7] = {&record->lastChange, &record->min,    &record->max, &record->warn,
	                   &record->inactive,   &record->expire, &record->flag};
	for (int i = 0; i < 7; i++)
		*numbers[i] = UserAtoi(f[2 + i]);
	return 0;
}
