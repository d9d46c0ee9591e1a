#include <string.h>

#include "molb_string.h"
#include "string_base64.h"

namespace {
char gBase64Text[2048];
}

char *SzBase64EncodeOneLine(const unsigned char *pData, int32_t cbData)
{
	if (!pData)
		return nullptr;
	memset(gBase64Text, 0, sizeof gBase64Text);
	char *out = gBase64Text;
	/* a group that begins with a NUL ends the data: stored secrets rely on it */
	for (int32_t i = 0; i < cbData && pData[i] != 0; i += 3) {
		/* more than 1533 bytes: a cut text would pass for the whole, so none is given */
		if (out + 4 >= gBase64Text + sizeof gBase64Text)
			return nullptr;
		bool has1 = cbData - i > 1;
		bool has2 = cbData - i > 2;
		unsigned b0 = pData[i];
		unsigned b1 = has1 ? pData[i + 1] : 0;
		unsigned b2 = has2 ? pData[i + 2] : 0;
		*out++ = kBase64Alphabet[b0 >> 2];
		*out++ = kBase64Alphabet[((b0 & 0x3) << 4) | (b1 >> 4)];
		*out++ = has1 ? kBase64Alphabet[((b1 & 0xF) << 2) | (b2 >> 6)] : '=';
		*out++ = has2 ? kBase64Alphabet[b2 & 0x3F] : '=';
	}
	return gBase64Text;
}
