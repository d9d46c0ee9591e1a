#include "error_state.h"
#include "file_key_value.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                            const char *szPairFormat)
{
	if (szPath == NULL || szKey == NULL || szValue == NULL || !molb::IsWritableKey(szKey) ||
	    molb::HasLineBreak(szValue)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (szPairFormat == NULL)
		szPairFormat = "%s=%s\n";

	molb::FileRewrite rw(szPath);
	/* a missing file is made with the one pair */
	if (rw.Open("r", molb::FileRewrite::kMissingCreates) != 0 || rw.Begin() != 0)
		return -1;

	bool found = false;
	while (rw.NextLine()) {
		molb::KeyValueLine kv;
		if (!molb::ParseKeyValueLine(rw.Line().View(), kv) || kv.key != szKey) {
			if (rw.CopyLine() != 0)
				return -1;
			continue;
		}
		if (found)
			continue; /* one line per key */
		found = true;
		/* The line is replaced, not copied: cut it after its own key text. */
		char *keyText = rw.Line().Text();
		keyText[kv.keyText.size()] = '\0';
		if (rw.WriteFormat(szPairFormat, keyText, szValue) != 0)
			return -1;
	}
	if (rw.CheckEnd(MOLB_ERR_WRITE) != 0)
		return -1;
	if (!found && (rw.EndLastLine() != 0 || rw.WriteFormat(szPairFormat, szKey, szValue) != 0))
		return -1;
	if (rw.Commit() != 0)
		return -1;
	return 1;
}
