/*
 * Formats a user's passwd fields as one "name:x:uid:gid:gecos:home:shell" line into the caller's
 * buffer, grown through ZEPACheckAndRealloc. It returns the length including the NUL. The password
 * is always written as x, and a null gecos, home or shell becomes empty.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "user_private.h"

int ZEPAUserDBPack(const void *pRecord, char **ppBuf, int *pcbBuf)
{
	// A buffer passed in must come with a nonzero size.
	if (!pRecord || !ppBuf || !pcbBuf || (*ppBuf && *pcbBuf == 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// a ZEPAUSER begins with the fields of a passwd record
	const ZEPAUSERPASSWD *pw = static_cast<const ZEPAUSERPASSWD *>(pRecord);
	if (!pw->szName || !*pw->szName) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	char ids[32];
	snprintf(ids, sizeof ids, "%d:%d", pw->uid, pw->gid);
	const char *gecos = pw->szGecos ? pw->szGecos : "";
	const char *home = pw->szHome ? pw->szHome : "";
	const char *shell = pw->szShell ? pw->szShell : "";
	// Three bytes cover ":x:", and each +1 covers a later colon or the NUL. Example: "bob",
	// "1000:100" and empty rest give 3+3+8+1+0+1+0+1+0+1 = 18, matching "bob:x:1000:100:::" plus
	// its NUL.
	size_t cbLine = strlen(pw->szName) + 3 + strlen(ids) + 1 + strlen(gecos) + 1 + strlen(home) +
	                1 + strlen(shell) + 1;
	if (cbLine > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	void *buf = *ppBuf;
	// buf goes back to *ppBuf on both paths, so the caller still holds whatever the realloc left.
	if (ZEPACheckAndRealloc(&buf, pcbBuf, static_cast<int32_t>(cbLine)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		*ppBuf = static_cast<char *>(buf);
		return -1;
	}
	*ppBuf = static_cast<char *>(buf);
	snprintf(*ppBuf, cbLine, "%s:x:%s:%s:%s:%s", pw->szName, ids, gecos, home, shell);
	return static_cast<int>(cbLine);
}
