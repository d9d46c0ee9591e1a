/*
 * Fills one ZEPAUSER block, new or reused, that holds the struct followed by copies of its six
 * strings, so that a single free releases the whole user. Any argument string that points into the
 * existing block is refused, because growing and copying would overwrite it. Fields passed as NULL
 * end up pointing at the last copied NUL, so they read as empty strings.
 */
#include <stdint.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "user_private.h"

namespace {

// A string inside the block itself would be overwritten while it is copied.
bool PointsInto(const ZEPAUSER *pBlock, const char *sz)
{
	if (!pBlock || !sz)
		return false;
	uintptr_t begin = reinterpret_cast<uintptr_t>(pBlock);
	uintptr_t p = reinterpret_cast<uintptr_t>(sz);
	// The upper bound is inclusive, so a string starting exactly at the block's end byte count is
	// refused too.
	return p >= begin && p <= begin + static_cast<uint32_t>(pBlock->cbAlloc);
}

} // namespace

int ZEPAUserAlloc(ZEPAUSER **ppUser, const char *szName, const char *szPasswd, int uid,
                  int gid, const char *szGecos, const char *szHome, const char *szShell,
                  int expire, const char *szMail, int privilege)
{
	if (!ppUser || !szName || !*szName) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *strings[] = {szName, szPasswd, szGecos, szHome, szShell, szMail};
	size_t cbNeed = sizeof(ZEPAUSER);
	for (const char *sz : strings) {
		if (PointsInto(*ppUser, sz)) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		if (sz)
			cbNeed += strlen(sz) + 1;
	}
	// cbNeed must fit the int32_t that ZEPACheckAndRealloc takes.
	if (cbNeed > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int cbAlloc = *ppUser ? (*ppUser)->cbAlloc : 0;
	void *block = *ppUser;
	if (ZEPACheckAndRealloc(&block, &cbAlloc, static_cast<int32_t>(cbNeed)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		*ppUser = static_cast<ZEPAUSER *>(block);
		return -1;
	}
	ZEPAUSER *user = static_cast<ZEPAUSER *>(block);
	char *out = reinterpret_cast<char *>(user + 1);
	// The name is required and non-empty, so at least one copy always moves last onto a real NUL.
	char *last = out; // the NUL of the last string copied
	char **fields[] = {&user->szName, &user->szPasswd, &user->szGecos,
	                   &user->szHome, &user->szShell,  &user->szMail};
	for (int i = 0; i < 6; i++) {
		if (!strings[i]) {
			*fields[i] = nullptr;
			continue;
		}
		size_t cb = strlen(strings[i]) + 1;
		memcpy(out, strings[i], cb);
		*fields[i] = out;
		last = out + cb - 1;
		out += cb;
	}
	for (char **field : fields) {
		if (!*field)
			*field = last;
	}
	user->uid = uid;
	user->gid = gid;
	user->expire = expire;
	user->privilege = privilege;
	// A backslash in the name, as in DOMAIN\account, marks a domain user.
	user->type = strchr(szName, '\\') ? ZEPA_USER_TYPE_DOMAIN : ZEPA_USER_TYPE_LOCAL;
	user->cbAlloc = cbAlloc;
	*ppUser = user;
	return 0;
}
