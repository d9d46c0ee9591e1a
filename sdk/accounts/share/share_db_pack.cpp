#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "fault_sim.h"
#include "share_private.h"
#include "zepa_share_db.h"

// Serializes a share into one heap buffer: a prefix holding the total length, then a record whose
// header holds one offset per text field plus the integer fields, then a string area filled
// backwards from its end. ZEPAShareDBUnPack reverses this, and the caller frees the result with
// ZEPAShareFree.
void *ZEPAShareDBPack(const ZEPASHARE *pShare)
{
	if (!pShare || !pShare->szName || !pShare->szName[0]) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	/* The value is laid out field by field in the appliance's fixed 4-byte layout,
	 * whatever the width of the pointers of this build. */
	int64_t cbRecord = kSharePackHeader;
	int32_t cbText[kShareFieldCount];
	for (int i = 0; i < kShareFieldCount; i++) {
		const char *sz = ShareFieldText(pShare, i);
		size_t len = sz ? strlen(sz) : 0;
		// Capping each text at INT32_MAX/8 keeps the int64 sum exact, and the INT32_MAX/2 check
		// below leaves room to add the prefix without overflowing int32.
		if (len >= INT32_MAX / 8) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return nullptr;
		}
		// An empty or null text takes no bytes; any other text takes its length plus the NUL.
		cbText[i] = len ? static_cast<int32_t>(len + 1) : 0;
		cbRecord += cbText[i];
	}
	if (cbRecord > INT32_MAX / 2) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	const int32_t cbValue = static_cast<int32_t>(cbRecord) + kSharePackPrefix;
	char *value = static_cast<char *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : calloc(1, cbValue));
	if (!value) {
		MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY, "%s:%d errno=%d/%m, malloc failed.\n", errno);
		return nullptr;
	}
	char *record = value + kSharePackPrefix;
	int32_t cursor = static_cast<int32_t>(cbRecord);
	// Texts are laid down backwards from the end. With header size H and texts "ab" then "xyz",
	// cbRecord is H+7; "ab" goes to H+4 with offset H+4, and "xyz" goes to H with offset H.
	for (int i = 0; i < kShareFieldCount; i++) {
		// An empty field points at cbRecord - 1, the last byte, which UnPack requires to be NUL.
		int32_t off = static_cast<int32_t>(cbRecord) - 1;
		if (cbText[i]) {
			cursor -= cbText[i];
			memcpy(record + cursor, ShareFieldText(pShare, i), cbText[i]);
			off = cursor;
		}
		ShareStore32(record, 4 * i, off);
	}
	ShareStore32(record, 24, pShare->fType);
	ShareStore32(record, 28, pShare->browseable);
	ShareStore32(record, 32, pShare->ftpWriteOnly);
	// The total length sits in the prefix so readers such as ShareDBStore take the value's size
	// from the buffer itself.
	ShareStore32(value, kSharePackLengthAt, cbValue);
	// The record length is kept apart from the total so UnPack can check the two against each
	// other.
	ShareStore32(record, 40, static_cast<int32_t>(cbRecord));
	return value;
}
