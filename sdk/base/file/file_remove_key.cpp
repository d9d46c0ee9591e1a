#include "error_state.h"
#include "file_key_value.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileRemoveKey(const char *szPath, const char *szKey)
{
	if (szPath == NULL || szKey == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileRewrite rw(szPath);
	if (rw.Open() != 0 || rw.Begin() != 0)
		return -1;
	int32_t removed = 0;
	while (rw.NextLine()) {
		molb::KeyValueLine kv;
		if (molb::ParseKeyValueLine(rw.Line().View(), kv) && kv.key == szKey) {
			removed++;
			continue;
		}
		if (rw.CopyLine() != 0)
			return -1;
	}
	/* The key may stand after a failed read: that is no "not found". */
	if (rw.CheckEnd(MOLB_ERR_WRITE) != 0)
		return -1;
	/* Nothing to remove: the copy is dropped and the file left alone. */
	if (removed == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	if (rw.Commit() != 0)
		return -1;
	return removed;
}
