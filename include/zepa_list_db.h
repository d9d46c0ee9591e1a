/* List database: a string list stored as one record of an index file, so that an
 * ordered run of text lines sits beside the records it belongs to. */
#ifndef ZEPA_LIST_DB_H
#define ZEPA_LIST_DB_H

#include <stdint.h>

#include "molb_list.h"
#include "zepa_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record is the list block byte for byte: header, item offsets, gap and strings,
 * every position a 4-byte offset from the first byte. cb must be the list's cbSize. */
void *ZEPAListDBPack(MOLBSZLIST *pList, int32_t cb);
/* A new list from a record of cb bytes (the stored length); a record whose fields do
 * not describe a sound list of exactly cb bytes is refused with MOLB_ERR_MALFORMED. */
MOLBSZLIST *ZEPAListDBUnpack(const void *pRecord, int32_t cb);
/* Stores the list under '#' and the section name with a-z upper-cased, replacing the
 * section's record in any letter case. */
int32_t ZEPAListDBSet(ZEPABDB *pDb, const char *szSection, MOLBSZLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
