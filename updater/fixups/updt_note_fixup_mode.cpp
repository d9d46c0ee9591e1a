/*
 * Appends a "mode" line to the fix-up record, giving the mode, owner and group a step gives an
 * existing file.
 */
#include <errno.h>
#include <stdio.h>
#include <syslog.h>

#include "fixup_files_private.h"
#include "fixups.h"

int UPDTNoteFixupMode(const char *szPath, unsigned mode, long uid, long gid)
{
	UPDTFixupState now = UPDTFixupStateOf(szPath);
	if (!now.ok)
		return -1;
	if (!now.present)
		return 0; // nothing there for the step to change
	char meta[64];
	// A negative uid or gid keeps the file's present one, and the mode keeps only its low twelve
	// bits.
	snprintf(meta, sizeof meta, " %o %u %u\n", mode & 07777, uid < 0 ? now.uid : (unsigned)uid,
	         gid < 0 ? now.gid : (unsigned)gid);
	if (UPDTFixupRecordAppend("mode " + UPDTFixupHex(szPath) + meta) != 0) {
		syslog(LOG_ERR, "%s(%d): the mode [%s] is to get cannot be recorded, errno = %d",
		       "UPDTNoteFixupMode", __LINE__, szPath, errno);
		return -1;
	}
	return 0;
}
