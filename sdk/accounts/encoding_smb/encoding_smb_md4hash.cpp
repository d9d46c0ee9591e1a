#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "zepa_encoding_smb.h"

namespace {

/* The message holds at most this many UTF-16 units. */
constexpr int kMaxUnits = 127;

/* One code point from UTF-8 at s; the number of bytes it took, or 0 when the bytes are
 * not well-formed UTF-8 (overlong, surrogate, past U+10FFFF, cut short). */
int DecodeOne(const unsigned char *s, uint32_t *pCodePoint)
{
	unsigned char lead = s[0];
	int count;
	uint32_t cp, min;
	if (lead < 0x80) {
		*pCodePoint = lead;
		return 1;
	} else if ((lead & 0xE0) == 0xC0) {
		count = 2, cp = lead & 0x1F, min = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		count = 3, cp = lead & 0x0F, min = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		count = 4, cp = lead & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	for (int i = 1; i < count; i++) {
		if ((s[i] & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (s[i] & 0x3F);
	}
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	*pCodePoint = cp;
	return count;
}

}

int ZEPAEncodingSmbMD4Hash(const char *szPassword, unsigned char *pResult, int cbResult)
{
	if (!szPassword || !pResult) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (cbResult < ZEPA_SMB_HASH_SIZE) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}

	/* UTF-16LE of the password; the whole text must be valid, also past what is hashed. */
	unsigned char message[2 * kMaxUnits];
	int cUnits = 0, cChars = 0;
	bool full = false;
	const unsigned char *s = reinterpret_cast<const unsigned char *>(szPassword);
	while (*s) {
		uint32_t cp = 0;
		int cb = DecodeOne(s, &cp);
		if (cb == 0) {
			/* Never the password itself: this line goes to the system log. */
			syslog(LOG_ERR, "%s:%d Bad UTF-8 character after [%d]-th character of string",
			       MOLB_SOURCE, __LINE__, cChars);
			explicit_bzero(message, sizeof message);
			MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
			return -1;
		}
		s += cb;
		cChars++;
		uint16_t units[2];
		int n = 1;
		if (cp < 0x10000) {
			units[0] = static_cast<uint16_t>(cp);
		} else {
			units[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
			units[1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
			n = 2;
		}
		/* A pair that does not fit whole is left out, as is all that follows. */
		if (full || cUnits + n > kMaxUnits) {
			full = true;
			continue;
		}
		for (int i = 0; i < n; i++, cUnits++) {
			message[2 * cUnits] = static_cast<unsigned char>(units[i]);
			message[2 * cUnits + 1] = static_cast<unsigned char>(units[i] >> 8);
		}
	}

	ZEPAEncodingSmbMD4(message, 2 * static_cast<size_t>(cUnits), pResult);
	explicit_bzero(message, sizeof message);
	return 0;
}
