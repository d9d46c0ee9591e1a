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
	mode_t mode = mode_;
	if (!modeSet_) {
		/* The mode a plain create would have given it. */
		mode_t mask = umask(0);
		umask(mask);
		mode = 0666 & ~mask;
	}
	/* an owner of -1 (none given) keeps the creator's */
	if (SyncStream(out_) != 0 || ApplyOwnerMode(fileno(out_), uid_, gid_, mode) != 0 ||
	    CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	if (temp_.RenameOver(path_, noReplace_) == 0)
		return 0;
	existed_ = noReplace_ && errno == EEXIST;
	return -1;
}

} // namespace molb
