#include <string.h>

#include "error_state.h"
#include "molb_unicode.h"
#include "zepa_encoding_smb.h"

namespace {

constexpr int kTextSize = 128;

/* A work buffer of password material, cleared when it goes. */
struct SecretText {
	char text[kTextSize] = {};
	~SecretText() { explicit_bzero(text, sizeof text); }
};

/* Seven bytes into a DES key: eight groups of seven bits, each in the upper bits of a
 * key byte, the parity bit 0. */
void SpreadKey(const unsigned char half[7], unsigned char key[8])
{
	key[0] = half[0] & 0xFE;
	for (int i = 1; i < 7; i++)
		key[i] = static_cast<unsigned char>((half[i - 1] << (8 - i)) | (half[i] >> i)) & 0xFE;
	key[7] = static_cast<unsigned char>(half[6] << 1);
}

}

int ZEPAEncodingSmbLMHash(const char *szPassword, unsigned char *pResult, int cbResult)
{
	if (!szPassword || !pResult) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (cbResult < ZEPA_SMB_HASH_SIZE) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}

	SecretText upper;
	/* A text longer than the work buffers fails without a code of its own. */
	int32_t cb = MOLBUnicodeUTF8StrUpper(szPassword, upper.text, kTextSize);
	if (cb < 0 || cb >= kTextSize)
		return -1;
	int32_t iConverter = -1;
	if (ZEPAConfCodePageGet(MOLB_CODEPAGE_WINDOWS, &iConverter) < 0)
		return -1;
	SecretText converted;
	cb = MOLBUnicodeStrUTF8ToCP(iConverter, upper.text, converted.text, kTextSize);
	if (cb < 0 || cb >= kTextSize)
		return -1;

	/* 14 bytes of key material, zero-padded; what lies beyond takes no part. */
	unsigned char material[14] = {}, key[8], hash[ZEPA_SMB_HASH_SIZE];
	memcpy(material, converted.text, cb < 14 ? cb : 14);
	static const unsigned char kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
	for (int half = 0; half < 2; half++) {
		SpreadKey(material + 7 * half, key);
		ZEPAEncodingSmbDESBlock(key, kMagic, hash + 8 * half, 1);
	}
	memcpy(pResult, hash, sizeof hash);
	explicit_bzero(material, sizeof material);
	explicit_bzero(key, sizeof key);
	explicit_bzero(hash, sizeof hash);
	return 0;
}
