/* The string scrambler: a one-rotor machine with a reflector whose tables come from
 * crypt() of a fixed pass phrase, so that scrambling the scrambled bytes again gives the
 * text back. */
#ifndef ZEPA_CRYPT_STR_H
#define ZEPA_CRYPT_STR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Scrambles the strlen(src) bytes of src into dst and fills the rest of its iLen bytes
 * with zeros; the scrambled bytes may hold zeros themselves. 0, or -1 (logged, no error
 * code set, dst untouched) for a NULL argument, an iLen not above strlen(src), or a
 * crypt() that does not give its traditional DES result. Not reentrant. */
int ZEPAStrCrypt(const char *src, char *dst, int iLen);

#ifdef __cplusplus
}
#endif

#endif
