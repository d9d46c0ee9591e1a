/*
 * Gives an open file its owner and then its mode, with each step passing through a fault site so
 * that a test can make it fail.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int ApplyOwnerMode(int fd, uid_t uid, gid_t gid, mode_t mode)
{
	// When both uid and gid are -1 the owner is left as it is, and fchown is skipped.
	const bool chown = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
	if (chown && (MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, uid, gid) != 0))
		return -1;
	if (MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, mode) != 0)
		return -1;
	return 0;
}

} // namespace molb
