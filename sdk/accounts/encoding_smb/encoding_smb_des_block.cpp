#include <string.h>

#include <nettle/des.h>

#include "zepa_encoding_smb.h"

void ZEPAEncodingSmbDESBlock(const unsigned char key[8], const unsigned char in[8],
                             unsigned char out[8], int fEncrypt)
{
	/* nettle ignores the parity bits. It answers 0 for a weak key, yet the schedule is
	 * made all the same: the LM half of an empty or short password is such a key. */
	struct des_ctx ctx;
	des_set_key(&ctx, key);
	if (fEncrypt)
		des_encrypt(&ctx, DES_BLOCK_SIZE, out, in);
	else
		des_decrypt(&ctx, DES_BLOCK_SIZE, out, in);
	/* The round keys are password material. */
	explicit_bzero(&ctx, sizeof ctx);
}
