#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "fixup_files_private.h"
#include "fixups.h"

void UPDTDiscardFixupFiles(void)
{
	molb::SetRenameWatch(nullptr);
	// The record first: without it the copies never speak for the files again.
	std::string record = UPDTFixupRecord();
	if ((unlink(record.c_str()) != 0 && errno != ENOENT) || molb::SyncParentDir(record.c_str()) != 0) {
		syslog(LOG_ERR, "%s(%d): cannot remove [%s], errno = %d", "UPDTDiscardFixupFiles",
		       __LINE__, record.c_str(), errno);
		return;
	}
	if (UPDTFixupRemoveDir() != 0)
		syslog(LOG_ERR, "%s(%d): cannot remove [%s], errno = %d", "UPDTDiscardFixupFiles",
		       __LINE__, UPDTFixupDir().c_str(), errno);
}
