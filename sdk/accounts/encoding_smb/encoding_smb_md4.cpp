#include <stdint.h>
#include <string.h>

#include "zepa_encoding_smb.h"

namespace {

uint32_t Rotate(uint32_t x, int s) { return x << s | x >> (32 - s); }
uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void Block(uint32_t state[4], const unsigned char block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
		       uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
	uint32_t v[4] = {state[0], state[1], state[2], state[3]};
	/* Step i works on a, b, c, d = v[-i], v[1-i], v[2-i], v[3-i] (mod 4). */
	auto word = [&](int step, int k) -> uint32_t & { return v[(k - step % 4 + 4) % 4]; };

	static const int kShift1[4] = {3, 7, 11, 19};
	for (int i = 0; i < 16; i++) {
		uint32_t &a = word(i, 0);
		a = Rotate(a + F(word(i, 1), word(i, 2), word(i, 3)) + x[i], kShift1[i % 4]);
	}
	static const int kShift2[4] = {3, 5, 9, 13};
	for (int i = 0; i < 16; i++) {
		uint32_t &a = word(i, 0);
		int k = (i % 4) * 4 + i / 4;
		a = Rotate(a + G(word(i, 1), word(i, 2), word(i, 3)) + x[k] + 0x5A827999u, kShift2[i % 4]);
	}
	static const int kShift3[4] = {3, 9, 11, 15};
	static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
	for (int i = 0; i < 16; i++) {
		uint32_t &a = word(i, 0);
		a = Rotate(a + H(word(i, 1), word(i, 2), word(i, 3)) + x[kOrder3[i]] + 0x6ED9EBA1u,
		           kShift3[i % 4]);
	}
	for (int i = 0; i < 4; i++)
		state[i] += v[i];
	explicit_bzero(x, sizeof x);
	explicit_bzero(v, sizeof v);
}

}

void ZEPAEncodingSmbMD4(const unsigned char *pMessage, size_t cbMessage, unsigned char digest[16])
{
	uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
	size_t done = 0;
	for (; cbMessage - done >= 64; done += 64)
		Block(state, pMessage + done);

	/* The rest, the 0x80 mark and the bit length: one block, or two past 55 bytes. */
	unsigned char last[128] = {};
	size_t rest = cbMessage - done;
	if (rest)
		memcpy(last, pMessage + done, rest);
	last[rest] = 0x80;
	size_t cbLast = rest <= 55 ? 64 : 128;
	uint64_t bits = static_cast<uint64_t>(cbMessage) * 8;
	for (int i = 0; i < 8; i++)
		last[cbLast - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
	for (size_t i = 0; i < cbLast; i += 64)
		Block(state, last + i);

	for (int i = 0; i < 16; i++)
		digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
	explicit_bzero(state, sizeof state);
	explicit_bzero(last, sizeof last);
}
