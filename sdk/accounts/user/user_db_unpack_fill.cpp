// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_unpack"

#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "user_private.h"

// Returns 0 with the strings copied back to back from cbHeader on, or -1 with the error set;
// pCopies must hold n slots.
int UserDBUnpackFill(size_t cbHeader, const std::string_view *strings, int n, void **ppBuf,
                     int *pcbRecord, char **pCopies)
{
	size_t cbNeed = cbHeader;
	for (int i = 0; i < n; i++)
		cbNeed += strings[i].size() + 1;
	// The total must fit the int32_t size handed to ZEPACheckAndRealloc.
	if (cbNeed > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	void *buf = *ppBuf;
	if (ZEPACheckAndRealloc(&buf, pcbRecord, static_cast<int32_t>(cbNeed)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		*ppBuf = buf;
		return -1;
	}
	// Zeroing all *pcbRecord bytes supplies each copy's NUL, since memcpy copies only the string's
	// bytes.
	memset(buf, 0, *pcbRecord);
	char *p = static_cast<char *>(buf) + cbHeader;
	for (int i = 0; i < n; i++) {
		memcpy(p, strings[i].data(), strings[i].size());
		pCopies[i] = p;
		p += strings[i].size() + 1;
	}
	*ppBuf = buf;
	return 0;
}
