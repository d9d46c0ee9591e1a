/*
 * Unpacks stored passwd and shadow lines into records that live in one caller-grown buffer. Each
 * unpack checks its arguments, splits the line at ':', and refuses a wrong field count or an empty
 * name before the buffer is touched. Fill then sizes, grows and zeroes the buffer and copies the
 * text fields behind the header. The record's pointers are aimed at those copies, and the numeric
 * fields are read through UserAtoi.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "user_private.h"

namespace {

// Grows the caller's buffer to the header and the strings, zero-filled, and copies the
// strings behind the header; pCopies gets where each one went.
template <typename Record, int N>
Record *Fill(const std::string_view (&strings)[N], Record **ppRecord, int *pcbRecord,
             char *(&pCopies)[N])
{
	// For example, a record with "bob" and "x" needs sizeof(Record) + 4 + 2 bytes, one NUL for
	// each string.
	size_t cbNeed = sizeof(Record);
	for (std::string_view s : strings)
		cbNeed += s.size() + 1;
	if (cbNeed > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	void *buf = *ppRecord;
	// On failure *ppRecord still receives whatever buf holds, so the caller keeps its buffer.
	if (ZEPACheckAndRealloc(&buf, pcbRecord, static_cast<int32_t>(cbNeed)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		*ppRecord = static_cast<Record *>(buf);
		return nullptr;
	}
	// Zeroing all *pcbRecord bytes gives each copy its NUL, which memcpy does not write.
	memset(buf, 0, *pcbRecord);
	Record *record = static_cast<Record *>(buf);
	char *p = reinterpret_cast<char *>(record + 1);
	for (int i = 0; i < N; i++) {
		memcpy(p, strings[i].data(), strings[i].size());
		pCopies[i] = p;
		p += strings[i].size() + 1;
	}
	*ppRecord = record;
	return record;
}

bool ArgsOk(const char *szLine, const void *ppRecord, const int *pcbRecord, const void *pRecord)
{
	// A record pointer with a zero size is refused, and *pcbRecord is read only after its own null
	// check.
	if (!szLine || !ppRecord || !pcbRecord || (pRecord && *pcbRecord == 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return false;
	}
	return true;
}

} // namespace

int ZEPAUserDBPasswdUnpack(const char *szLine, ZEPAUSERPASSWD **ppRecord, int *pcbRecord)
{
	if (!ArgsOk(szLine, ppRecord, pcbRecord, ppRecord ? *ppRecord : nullptr))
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
	// uid and gid (fields 2 and 3) are parsed rather than copied, so five strings go behind the
	// header.
	const std::string_view strings[5] = {f[0], f[1], f[4], f[5], f[6]};
	char *copies[5];
	ZEPAUSERPASSWD *record = Fill(strings, ppRecord, pcbRecord, copies);
	if (!record)
		return -1;
	record->szName = copies[0];
	record->szPasswd = copies[1];
	record->szGecos = copies[2];
	record->szHome = copies[3];
	record->szShell = copies[4];
	record->uid = UserAtoi(f[2]);
	record->gid = UserAtoi(f[3]);
	return 0;
}

int ZEPAUserDBShadowUnpack(const char *szLine, ZEPAUSERSHADOW **ppRecord, int *pcbRecord)
{
	if (!ArgsOk(szLine, ppRecord, pcbRecord, ppRecord ? *ppRecord : nullptr))
		return -1;
	std::string_view f[9];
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
	ZEPAUSERSHADOW *record = Fill(strings, ppRecord, pcbRecord, copies);
	if (!record)
		return -1;
	record->szName = copies[0];
	record->szPasswd = copies[1];
	// Fields 2 to 8 map onto these seven ints in this order.
	int *numbers[7] = {&record->lastChange, &record->min,    &record->max, &record->warn,
	                   &record->inactive,   &record->expire, &record->flag};
	for (int i = 0; i < 7; i++)
		*numbers[i] = UserAtoi(f[2 + i]);
	return 0;
}
