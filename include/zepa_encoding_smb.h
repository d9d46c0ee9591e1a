/* The two hashes of a plain password that the SMB password file keeps for a local user:
 * the LAN Manager hash (DES) and the NT hash (MD4), both from nettle. */
#ifndef ZEPA_ENCODING_SMB_H
#define ZEPA_ENCODING_SMB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_SMB_HASH_SIZE 16

/* 16 hash bytes of the UTF-8 password into pResult (no terminator); 0, or -1 with the
 * error state set (nothing written): MOLB_ERR_BAD_PARAM NULL argument,
 * MOLB_ERR_BUFFER_SMALL cbResult below 16, MOLB_ERR_LOWER_LAYER invalid UTF-8. The LM hash also fails when the code page of
 * "/etc/zepainfo.conf" cannot be had, and (without a code of its own) when the
 * upper-cased or converted password does not fit 128 bytes. */
int ZEPAEncodingSmbLMHash(const char *szPassword, unsigned char *pResult, int cbResult);
/* The NT hash covers the first 127 UTF-16 units of the password; a character outside
 * the Basic Multilingual Plane counts as its surrogate pair and is never split. */
int ZEPAEncodingSmbMD4Hash(const char *szPassword, unsigned char *pResult, int cbResult);

/* One DES block under an 8-byte key (parity bits ignored): encrypt when fEncrypt is not
 * 0, else decrypt. in and out may be the same. */
void ZEPAEncodingSmbDESBlock(const unsigned char key[8], const unsigned char in[8],
                             unsigned char out[8], int fEncrypt);
/* The MD4 digest of cbMessage bytes. */
void ZEPAEncodingSmbMD4(const unsigned char *pMessage, size_t cbMessage,
                        unsigned char digest[16]);

#ifdef __cplusplus
}
#endif

#endif
