#include "error_state.h"
#include "file_key_value.h"
#include "molb_file.h"

int32_t MOLBFileLineKeyMatch(char *szLine, const char *szKey)
{
	if (szLine == NULL || szKey == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	molb::KeyValueLine kv;
	if (!molb::ParseKeyValueLine(szLine, kv))
		return 0;
	bool match = kv.key == szKey;
	/* Cut after the key text, leading '=' included, so that a caller rewriting the
	 * line keeps its key as it stands in the file. */
	if (kv.keyEnd != std::string_view::npos)
		szLine[kv.keyEnd] = '\0';
	return match ? 1 : 0;
}
