/* Private helpers of the backup sets: their files, the checks a set passes before it is
 * written, and the holders of the reader's blocks. */
#ifndef ZEPA_BACKUP_CONF_PRIVATE_H
#define ZEPA_BACKUP_CONF_PRIVATE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "error_state.h"
#include "fault_sim.h"
#include "holders.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "zepa_backup.h"

namespace bkpconf {

/* The "dest_type" texts of the local sets by code. */
constexpr const char *kDestTypes[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};
constexpr int32_t kDestTypeCount = 5;

constexpr char kNetFile[] = ZEPA_NETBKP_CONF_FILE;
constexpr char kLocalFile[] = ZEPA_LOCALBKP_CONF_FILE;
constexpr char kPairFormat[] = "\t%s=\"%s\"\n";
/* The reader's buffer for a set name, with its NUL. */
constexpr int32_t kNameSize = 195;

using HashHolder = molb::Held<MOLBSZHASH, MOLBSzHashFree>;
using ListHolder = molb::Held<MOLBSZLIST, MOLBSzListFree>;

/* Length of the name between the first '[' and the last ']' of a header line: what the
 * reader gives back as the set name, and what must fit its buffer. */
inline size_t HeaderNameLength(const char *szLine)
{
	const char *open = strchr(szLine, '[');
	const char *close = strrchr(szLine, ']');
	const char *text = open ? open + 1 : szLine;
	return close && close >= text ? static_cast<size_t>(close - text) : strlen(text);
}

/* A set name that comes back from the file as it was written: not empty, no line
 * break, short enough for the reader. */
inline bool IsSetName(const char *szName)
{
	size_t len = strnlen(szName, kNameSize);
	return len > 0 && len < static_cast<size_t>(kNameSize) && strpbrk(szName, "\r\n") == NULL;
}
/* A value that stays on its own line; NULL (nothing written) passes. */
inline bool IsSetValue(const char *szValue)
{
	return szValue == NULL || strpbrk(szValue, "\r\n") == NULL;
}

/* One key of a record as the setters write it: its value, or NULL for none. */
struct KeyValue {
	const char *key;
	const char *value;
};

/* What the two setters share on one file: check the record, read the old set, decide
 * add or replace, refuse a rename onto another set, create a missing file with
 * createMode, write. The pairs are set over the old ones in order; a NULL value sets
 * nothing, or "" when emptyForNull. 0, or -1 with the error state set and the failure
 * logged under szSource. */
struct SetRequest {
	const char *szPath;
	mode_t createMode;
	const char *szSource;
	const KeyValue *pairs;
	size_t cPairs;
	bool emptyForNull;
};
int SetOne(const SetRequest &request, const char *szOldName, const char *szName);

/* strdup; NULL with MOLB_ERR_NO_MEMORY. */
static inline char *CopyString(const char *sz)
{
	char *copy = MOLB_FAULT(MOLB_FAULT_ALLOC) ? NULL : strdup(sz);
	if (!copy)
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
	return copy;
}

/* A copy of the key's value, "" when the key is missing; NULL with MOLB_ERR_NO_MEMORY. */
static inline char *CopyValue(MOLBSZHASH *pPairs, const char *szKey)
{
	const char *value = SzMOLBSzHashGetValue(pPairs, szKey);
	return CopyString(value ? value : "");
}
/* atoi of the key's value, or the default when the key is missing. */
inline int32_t IntValue(MOLBSZHASH *pPairs, const char *szKey, int32_t fallback)
{
	const char *value = SzMOLBSzHashGetValue(pPairs, szKey);
	return value ? atoi(value) : fallback;
}

/* A string field of a set and the key it is read from. */
template <typename Conf> struct StringKey {
	char *Conf::*field;
	const char *key;
};

/* What the two allocators share: a new set named szName (a copy), its string fields read
 * from the pairs (CopyValue), the rest zero for the caller to fill; NULL with the error
 * state set (under the caller's source) and nothing left. */
template <typename Conf, auto Free, size_t N>
static molb::HeldPtr<Conf, Free> AllocConf(const char *szName, MOLBSZHASH *pPairs,
                                           const StringKey<Conf> (&strings)[N])
{
	if (!szName || szName[0] == '\0' || !pPairs) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	molb::HeldPtr<Conf, Free> conf(
		static_cast<Conf *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? NULL : calloc(1, sizeof(Conf))));
	if (!conf) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	if (!(conf->szName = CopyString(szName)))
		return nullptr;
	for (const StringKey<Conf> &s : strings)
		if (!(conf.get()->*s.field = CopyValue(pPairs, s.key)))
			return nullptr;
	return conf;
}

} // namespace bkpconf

#endif
