#include <crypt.h>
#include <stdint.h>
#include <string.h>
#include <syslog.h>

#include "zepa_crypt_str.h"

namespace {

/* The machine's tables, rebuilt by every call. */
unsigned char gRotor[256];
unsigned char gReflector[256];
unsigned char gInverse[256];
unsigned char gKey[13];

/* The traditional DES result: the two salt characters and 11 of the same alphabet. */
bool IsDesResult(const char *szHash, const char *szSalt)
{
	static const char kAlphabet[] =
		"./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	return szHash != NULL && strlen(szHash) == 13 && strncmp(szHash, szSalt, 2) == 0 &&
	       strspn(szHash, kAlphabet) == 13;
}

int SetUpTables()
{
	memset(gRotor, 0, sizeof gRotor);
	memset(gReflector, 0, sizeof gReflector);
	memset(gInverse, 0, sizeof gInverse);
	memset(gKey, 0, sizeof gKey);
	const char *szHash = crypt("TORVA_7.4", "Wv");
	/* A failing crypt() answers "*0" or the like: tables from that would differ from
	 * every other appliance's, and the secrets made with them would not read back. */
	if (!IsDesResult(szHash, "Wv"))
		return -1;
	/* The first 12 characters and a zero byte, as a bounded copy of 13 bytes leaves. */
	memcpy(gKey, szHash, 12);

	/* Signed 32-bit arithmetic that wraps: done unsigned, read back as signed. */
	uint32_t seed = 824;
	for (uint32_t i = 0; i < 13; i++)
		seed = seed * gKey[i] + i;
	for (int v = 0; v < 256; v++)
		gRotor[v] = static_cast<unsigned char>(v);
	for (uint32_t i = 0; i < 256; i++) {
		seed = 5 * seed + gKey[i % 13];
		uint32_t rnd = static_cast<uint32_t>(static_cast<int32_t>(seed) % 65521);
		uint32_t k = 255 - i;
		uint32_t j = (rnd & 0xFF) % (k + 1);
		unsigned char t = gRotor[k];
		gRotor[k] = gRotor[j];
		gRotor[j] = t;
		if (gReflector[k] != 0)
			continue;
		j = ((rnd >> 8) & 0xFF) % k;
		while (gReflector[j] != 0)
			j = (j + 1) % k;
		gReflector[k] = static_cast<unsigned char>(j);
		gReflector[j] = static_cast<unsigned char>(k);
	}
	for (int v = 0; v < 256; v++)
		gInverse[gRotor[v]] = static_cast<unsigned char>(v);
	return 0;
}

}

int ZEPAStrCrypt(const char *src, char *dst, int iLen)
{
	if (src == NULL || dst == NULL) {
		syslog(LOG_ERR, "%s %s(%d): wrong parameters", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	size_t len = strlen(src);
	if (iLen <= 0 || static_cast<size_t>(iLen) <= len) {
		syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	/* Before dst is touched, so that a failure leaves it as it was. */
	if (SetUpTables() != 0) {
		syslog(LOG_ERR, "%s %s(%d): crypt() failed!!", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	memset(dst, 0, static_cast<size_t>(iLen));
	unsigned pos = 0, turn = 0;
	for (size_t i = 0; i < len; i++) {
		unsigned c = static_cast<unsigned char>(src[i]);
		unsigned x = gRotor[(c + pos) & 0xFF];
		x = gReflector[(x + turn) & 0xFF];
		x = gInverse[(x - turn) & 0xFF];
		dst[i] = static_cast<char>((x - pos) & 0xFF);
		if (++pos == 256) {
			pos = 0;
			turn = (turn + 1) & 0xFF;
		}
	}
	return 0;
}
