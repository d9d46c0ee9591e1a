/*
 * Turns share type bits into the Samba words for "guest ok" and "writeable", written into the
 * caller's buffers.
 */
#include <stdio.h>

#include "error_state.h"
#include "zepa_share_db.h"

int32_t ShareFTypeSetToConf(int32_t fType, char *szGuestOk, char *szWriteable, int32_t cbGuestOk,
                            int32_t cbWriteable)
{
	// Each buffer needs room for "yes" and its NUL, so at least 4 bytes.
	if (fType <= 0 || !szGuestOk || !szWriteable || cbGuestOk <= 3 || cbWriteable <= 3) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *guest;
	const char *write;
	// When several bits are set, the first match wins: no-guest before guest-write, and
	// guest-write before guest-read.
	if (fType & SHARE_FTYPE_NO_GUEST) {
		guest = "no";
		write = "no";
	} else if (fType & SHARE_FTYPE_GUEST_WRITE) {
		guest = "yes";
		write = "yes";
	} else if (fType & SHARE_FTYPE_GUEST_READ) {
		guest = "yes";
		write = "no";
	} else {
		MOLB_SET_ERROR(MOLB_ERR_SHARE_TYPE);
		return -1;
	}
	snprintf(szGuestOk, cbGuestOk, "%s", guest);
	snprintf(szWriteable, cbWriteable, "%s", write);
	return 0;
}
