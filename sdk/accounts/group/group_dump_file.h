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
	DumpFile(const char *szTemp, const char *szLive) : file_(szTemp, szLive) {}
	/* The temporary is removed unless it was committed. */
	DumpFile(const DumpFile &) = delete;
	DumpFile &operator=(const DumpFile &) = delete;

	int Open(); /* 0x0900 */
	/* Every write checked: 0x0B00, 0x2900 when the device is full. */
	int Write(std::string_view a, std::string_view b = {});
	/* Flush, fsync, owner, mode, close: -1 with 0x0B00 or 0x2900. */
	int Finish();
	/* After the rename, the temporary is the live file. */
	void Committed() { file_.Keep(); }

private:
	int Fail(int err);
	molb::StagedFile file_;
};

} // namespace zepa_group

#endif
