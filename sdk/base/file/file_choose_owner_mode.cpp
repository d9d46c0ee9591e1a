/*
 * Picks the owner and mode for a file being written: those of the existing file when the caller
 * asks to keep them and the file qualifies, otherwise the ones given.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

void ChooseOwnerMode(const char *szPath, const OwnerMode &om, uid_t &uid, gid_t &gid, mode_t &mode)
{
	struct stat st;
	// If stat fails, for example because no file is there yet, or if the file must be regular and
	// is not, the given values are used.
	if (om.keepOld && stat(szPath, &st) == 0 && (!om.oldMustBeRegular || S_ISREG(st.st_mode))) {
		uid = st.st_uid;
		gid = st.st_gid;
		// Keeps the permission, setuid, setgid and sticky bits, and drops the file type bits.
		mode = st.st_mode & 07777;
		return;
	}
	uid = om.uid;
	gid = om.gid;
	mode = om.mode;
}

} // namespace molb
