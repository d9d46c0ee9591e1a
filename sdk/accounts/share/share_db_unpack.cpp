#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBUnPack(const void *pValue, ZEPASHARE **ppShare)
{
	if (!pValue || !ppShare) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *record = static_cast<const char *>(pValue) + kSharePackPrefix;
	const int32_t cbValue = ShareLoad32(pValue, kSharePackLengthAt);
	const int32_t cbRecord = cbValue - kSharePackPrefix;
	/* A damaged value must never send a pointer outside the record: the stored sizes
	 * agree, every offset lies in the string area, and the last byte ends every
	 * string. */
	bool sound = cbValue >= kShareMinValue && ShareLoad32(record, 40) == cbRecord &&
	             record[cbRecord - 1] == '\0';
	int32_t off[kShareFieldCount] = {};
	for (int i = 0; sound && i < kShareFieldCount; i++) {
		off[i] = ShareLoad32(record, 4 * i);
		sound = off[i] >= kSharePackHeader && off[i] < cbRecord;
	}
	if (!sound) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	const int32_t cbStrings = cbRecord - kSharePackHeader;
	const int32_t cbNeed = static_cast<int32_t>(sizeof(ZEPASHARE)) + cbStrings;
	int32_t cbAlloc = *ppShare ? (*ppShare)->cbAlloc : 0;
	void *buf = *ppShare;
	if (ZEPACheckAndRealloc(&buf, &cbAlloc, cbNeed) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		*ppShare = static_cast<ZEPASHARE *>(buf);
		return -1;
	}
	auto *pShare = static_cast<ZEPASHARE *>(buf);
	*ppShare = pShare;
	char *strings = reinterpret_cast<char *>(pShare) + sizeof(ZEPASHARE);
	memcpy(strings, record + kSharePackHeader, cbStrings);
	for (int i = 0; i < kShareFieldCount; i++)
		*ShareField(pShare, i) = strings + (off[i] - kSharePackHeader);
	pShare->fType = ShareLoad32(record, 24);
	pShare->browseable = ShareLoad32(record, 28);
	pShare->ftpWriteOnly = ShareLoad32(record, 32);
	pShare->cbAlloc = cbAlloc;
	/* this build's header may be wider than the stored one */
	pShare->cbData = cbNeed;
	return 0;
}
