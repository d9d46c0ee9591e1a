#include "error_state.h"
#include "zepa_share_db.h"

// Returns 0 when the share's name falls into a kind selected by flags (1..7), else -1; e.g. only
// the USB bit set and an internal share gives -1.
int32_t ZEPAShareDBEnumTypeMatched(const ZEPASHARE *pShare, int32_t flags)
{
	if (!pShare || !pShare->szName || flags < 1 || flags > 7) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const bool usb = ZEPAShareIsUsb(pShare->szName);
	const bool esata = ZEPAShareIsEsata(pShare->szName);
	if ((flags & SHARE_ENUM_USB) && usb)
		return 0;
	if ((flags & SHARE_ENUM_ESATA) && esata)
		return 0;
	if ((flags & SHARE_ENUM_INTERNAL) && !usb && !esata)
		return 0;
	return -1;
}
