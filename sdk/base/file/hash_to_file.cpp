#include <string.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "hash_private.h"
#include "string_trim.h"

namespace {

bool HoldsNewline(const char *sz)
{
	return sz && molb::HasLineBreak(sz);
}

/* A key the readers give back as it is: they split at the first '=' and trim blanks
 * and one pair of enclosing quotes, and pass over a line with an empty key. */
bool ReadsBack(const char *szKey)
{
	std::string_view key(szKey);
	return !key.empty() && key.find('=') == std::string_view::npos &&
	       molb::TrimSpaceView(key) == key;
}

/* Whether the format puts the key at the start of a line. */
bool KeyStartsLine(const char *szPairFormat)
{
	const char *key = strstr(szPairFormat, "%s");
	return key == szPairFormat || key[-1] == '\n';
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
	 * be read back as another pair or header; a key the reader would cut or trim, or
	 * one whose line would open with '[' and so end the section, would come back as
	 * another pair: refuse before writing anything. */
	const bool bracketEnds = szSection && KeyStartsLine(szPairFormat);
	for (int32_t i = 0; pHash && i < pHash->cBuckets; i++) {
		const MOLBSZHASHPAIR &pair = pHash->buckets[i];
		if (pair.offKey == 0)
			continue;
		const char *key = HashAt(pHash, pair.offKey);
		if (HoldsNewline(key) || HoldsNewline(HashAt(pHash, pair.offValue)) ||
		    !ReadsBack(key) || (bracketEnds && key[0] == '[')) {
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
