#include <string.h>

#include "error_state.h"
#include "zepa_share_db.h"

namespace {

/* A yes/no value as Samba reads it: its words in any letter case, blanks anywhere in
 * the value skipped. 1 yes, 0 no, -1 a value Samba refuses (it then loads no share
 * at all). */
int SambaBool(const char *sz)
{
	static const char *const kWords[] = {"yes", "true", "on", "1", "no", "false", "off", "0"};
	char word[8];
	size_t n = 0;
	for (const char *p = sz; *p; p++) {
		if (strchr(" \t\n\v\f\r", *p))
			continue;
		if (n == sizeof word - 1)
			return -1;
		const char c = *p;
		word[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	}
	word[n] = '\0';
	for (size_t i = 0; i < sizeof kWords / sizeof kWords[0]; i++)
		if (strcmp(word, kWords[i]) == 0)
			return i < 4 ? 1 : 0;
	return -1;
}

} // namespace

int32_t ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable)
{
	if (!szGuestOk || !szWriteable) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const int guest = SambaBool(szGuestOk);
	const int writeable = SambaBool(szWriteable);
	if (guest == 1 && writeable == 0)
		return SHARE_FTYPE_GUEST_READ;
	if (guest == 1 && writeable == 1)
		return SHARE_FTYPE_GUEST_WRITE;
	if (guest == 0 && writeable == 0)
		return SHARE_FTYPE_NO_GUEST;
	MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
	return -1;
}
