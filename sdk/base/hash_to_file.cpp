#include <string.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "hash_private.h"

namespace {

bool HoldsNewline(const char *sz)
{
	return sz && molb::HasLineBreak(sz);
}

}

int32_t MOLBSzHashToFile(FILE *stream, const char *szSection, MOLBSZHASH *pHash,
                         const char *szPairFormat)
{
	if (!szPairFormat)
		szPairFormat = "%s=%s\n";
	if (!stream || !MOLBFileCheckPairFormat(szPairFormat) || HoldsNewline(szSection)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* A line break inside a name or value would end its line early and the rest would
	 * be read back as another pair or header: refuse before writing anything. */
	for (int32_t i = 0; pHash && i < pHash->cBuckets; i++) {
		const MOLBSZHASHPAIR &pair = pHash->buckets[i];
		if (pair.offKey && (HoldsNewline(HashAt(pHash, pair.offKey)) ||
		                    HoldsNewline(HashAt(pHash, pair.offValue)))) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
	}
	if (szSection && fprintf(stream, "[%s]\n", szSection) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	for (int32_t i = 0; pHash && i < pHash->cBuckets; i++) {
		const MOLBSZHASHPAIR &pair = pHash->buckets[i];
		if (pair.offKey == 0)
			continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		/* The format has passed the check: two strings and nothing else. */
		int written = fprintf(stream, szPairFormat, HashAt(pHash, pair.offKey),
		                      HashAt(pHash, pair.offValue));
#pragma GCC diagnostic pop
		if (written < 0) {
			MOLB_SET_ERROR(MOLB_ERR_WRITE);
			return -1;
		}
	}
	return 0;
}
