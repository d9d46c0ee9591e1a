#include <string.h>

#include <nettle/md4.h>

#include "zepa_encoding_smb.h"

void ZEPAEncodingSmbMD4(const unsigned char *pMessage, size_t cbMessage, unsigned char digest[16])
{
	struct md4_ctx ctx;
	md4_init(&ctx);
	md4_update(&ctx, cbMessage, pMessage);
	md4_digest(&ctx, MD4_DIGEST_SIZE, digest);
	/* The state and the buffered block are password material. */
	explicit_bzero(&ctx, sizeof ctx);
}
