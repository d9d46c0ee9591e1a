#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

NewFile::~NewFile()
{
	int savedErrno = errno;
	if (out_ != nullptr)
		fclose(out_);
	errno = savedErrno;
}

int NewFile::Open()
{
	return temp_.Create(path_, tempName_, geteuid(), out_);
}

int NewFile::Commit()
{
	/* The mode a plain create would have given it, unless the caller set one. */
	mode_t mask = umask(0);
	umask(mask);
	int fd = fileno(out_);
	if (SyncStream(out_) != 0 ||
	    (ownerModeSet_ && (MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, uid_, gid_) != 0)) ||
	    MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, ownerModeSet_ ? mode_ : 0666 & ~mask) != 0 ||
	    CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return temp_.RenameOver(path_);
}

} // namespace molb
