/*
 * Reads the value of a key from a key=value file. Each line is parsed and its trimmed key is
 * compared exactly with szKey. SearchLines walks the lines and keeps the first match, or the last
 * one when flag bit 1 is set. The result is the value's length plus one, or 0 for a key without a
 * value.
 */
#include <limits.h>
#include <string.h>

#include "error_state.h"
#include "file_key_value.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int32_t cbBuf,
                            int32_t flags)
{
	if (szPath == NULL || szKey == NULL || flags < 0 || cbBuf < 0 ||
	    (szBuf == NULL && cbBuf != 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(molb::OpenToRead(szPath));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	const bool lastMatch = (flags & 1) != 0;
	// With no buffer the limit passed is INT32_MAX, since nothing is copied.
	return molb::SearchLines(
		file.get(), lastMatch, szBuf != NULL ? cbBuf : INT32_MAX,
		[&](molb::LineReader &reader, int64_t &result) {
			molb::KeyValueLine kv;
			if (!molb::ParseKeyValueLine(reader.View(), kv) || kv.key != szKey)
				return 0;
			/* A later match without a value makes the key valueless again. */
			result = kv.hasValue ? static_cast<int64_t>(kv.value.size()) + 1 : 0;
			// The value is copied only if it fits along with its terminator: the value "abc" gives
			// result 4, so a cbBuf of 4 receives it and a cbBuf of 3 leaves the buffer untouched.
			if (szBuf != NULL && result != 0 && result <= cbBuf) {
				memcpy(szBuf, kv.value.data(), kv.value.size());
				szBuf[kv.value.size()] = '\0';
			}
			return 1;
		});
}
