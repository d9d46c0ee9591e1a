/* Private to the group dump: one text file written beside the live one, exclusively
 * created, with the owner and mode of the file it replaces. */
#ifndef ZEPA_GROUP_DUMP_FILE_H
#define ZEPA_GROUP_DUMP_FILE_H

#include <stdio.h>
#include <sys/types.h>

#include <string_view>

#include "file_rewrite.h"

namespace zepa_group {

class DumpFile {
public:
	DumpFile(const char *szTemp, const char *szLive) : file_(szLive, szTemp) {}
	/* The temporary is removed unless it was committed. */
	DumpFile(const DumpFile &) = delete;
	DumpFile &operator=(const DumpFile &) = delete;

	int Open(); /* MOLB_ERR_OPEN */
	/* Every write checked: MOLB_ERR_WRITE, MOLB_ERR_NO_SPACE when the device is full. */
	int Write(std::string_view a, std::string_view b = {});
	/* Flush, fsync, owner, mode, close: -1 with MOLB_ERR_WRITE or MOLB_ERR_NO_SPACE. */
	int Finish();
	/* After the rename, the temporary is the live file. */
	void Committed() { file_.Keep(); }

private:
	int Fail(int err);
	molb::FileRewrite file_;
};

} // namespace zepa_group

#endif
