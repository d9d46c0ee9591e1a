#include "molb_string.h"
#include "string_base64.h"

/* Input beyond the room is still validated; the result says whether all of it was
 * Base64, the size how much was kept. */
int32_t SzBase64Decode(const char *szText, int32_t cchText, unsigned char *pOut,
                       int32_t *pcbOut)
{
	if (!pcbOut)
		return 0;
	if (!szText || cchText < 0) {
		*pcbOut = 0;
		return 0;
	}
	int32_t room = pOut && *pcbOut > 0 ? *pcbOut : 0;
	int32_t written = 0;
	auto put = [&](unsigned value) {
		if (written < room)
			pOut[written++] = static_cast<unsigned char>(value & 0xFF);
	};
	int32_t i = 0;
	while (cchText - i > 1) {
		const char *g = szText + i;
		int32_t left = cchText - i;
		int c0 = Base64Value(g[0]);
		int c1 = Base64Value(g[1]);
		if (c0 < 0 || c1 < 0)
			break;
		put((c0 << 2) | (c1 >> 4));
		if (left == 2)
			break;
		/* '=' only in the last group */
		if (g[2] == '=') {
			if (left == 4 && g[3] == '=')
				i += 4;
			break;
		}
		int c2 = Base64Value(g[2]);
		if (c2 < 0)
			break;
		put((c1 << 4) | (c2 >> 2));
		if (left == 3)
			break;
		if (g[3] == '=') {
			if (left == 4)
				i += 4;
			break;
		}
		int c3 = Base64Value(g[3]);
		if (c3 < 0)
			break;
		put((c2 << 6) | c3);
		i += 4;
	}
	*pcbOut = written;
	return i == cchText ? 1 : 0;
}
