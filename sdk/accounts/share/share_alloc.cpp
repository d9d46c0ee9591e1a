/*
 * Builds a share as one calloc'd block: the struct first, then the template's texts packed down
 * from the block's end, each field pointing at its copy. The template needs a valid name, an
 * absolute path, non-negative flags and no line break in any text.
 */
#include <stdlib.h>
#include <string.h>

#include "error_state.h"
#include "fault_sim.h"
#include "share_private.h"

ZEPASHARE *ZEPAShareAlloc(const ZEPASHARE *pTemplate)
{
	if (!pTemplate || !pTemplate->szName || !pTemplate->szPath || pTemplate->fType < 0 ||
	    pTemplate->browseable < 0 || pTemplate->ftpWriteOnly < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	if (!ZEPAShareNameIsValid(pTemplate->szName)) {
		MOLB_SET_ERROR(MOLB_ERR_SHARE_NAME);
		return nullptr;
	}
	if (pTemplate->szPath[0] != '/') {
		MOLB_SET_ERROR(MOLB_ERR_INVALID_VALUE);
		return nullptr;
	}
	int64_t cbBlock = sizeof(ZEPASHARE);
	int32_t cbText[kShareFieldCount];
	for (int i = 0; i < kShareFieldCount; i++) {
		const char *sz = ShareFieldText(pTemplate, i);
		/* a line break would end the line in smb.conf and start another */
		if (ShareHasLineBreak(sz)) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return nullptr;
		}
		size_t len = sz ? strlen(sz) : 0;
		if (len >= INT32_MAX / 8) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return nullptr;
		}
		// A non-empty text takes its length plus NUL; an empty or null one takes no room.
		cbText[i] = len ? static_cast<int32_t>(len + 1) : 0;
		cbBlock += cbText[i];
	}
	// The cap keeps the total within the int32_t size fields.
	if (cbBlock > INT32_MAX / 2) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	auto *pShare = static_cast<ZEPASHARE *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : calloc(1, cbBlock));
	if (!pShare) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	char *base = reinterpret_cast<char *>(pShare);
	char *cursor = base + cbBlock;
	for (int i = 0; i < kShareFieldCount; i++) {
		if (!cbText[i]) {
			*ShareField(pShare, i) = base + cbBlock - 1;
			continue;
		}
		// For example, texts of 5 and 3 bytes in a block of the struct size plus 8 land at the
		// struct size plus 3 and at the struct size.
		cursor -= cbText[i];
		memcpy(cursor, ShareFieldText(pTemplate, i), cbText[i]);
		*ShareField(pShare, i) = cursor;
	}
	pShare->fType = pTemplate->fType;
	pShare->browseable = pTemplate->browseable;
	pShare->ftpWriteOnly = pTemplate->ftpWriteOnly;
	// Both sizes cover the whole block, struct included.
	pShare->cbAlloc = static_cast<int32_t>(cbBlock);
	pShare->cbData = static_cast<int32_t>(cbBlock);
	return pShare;
}
