#include "file_rewrite.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <string>

#include "error_state.h"
#include "fault_sim.h"

namespace molb {

FileRewrite::~FileRewrite()
{
	/* Callers log errno after the failure that brought us here. */
	int savedErrno = errno;
	if (out_ != nullptr)
		fclose(out_);
	if (in_ != nullptr)
		fclose(in_);
	errno = savedErrno;
}

int FileRewrite::Open(const char *szMode, bool missingOk)
{
	int flags = szMode[0] == 'r' && szMode[1] == '+' ? O_RDWR : O_RDONLY;
	in_ = OpenRegular(path_, flags, szMode);
	if (in_ == nullptr) {
		if (missingOk && errno == ENOENT)
			return kMissing;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (fstat(fileno(in_), &st_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_STAT);
		return -1;
	}
	return 0;
}

int FileRewrite::Begin()
{
	if (temp_.Create(path_, tempName_, st_.st_uid, out_) != 0)
		return -1;
	rewind(in_);
	reader_.Reset();
	return 0;
}

int FileRewrite::EndLastLine()
{
	return reader_.LastEnded() ? 0 : WriteStream(out_, "\n", 1);
}

int FileRewrite::CheckEnd(int32_t readErrorCode)
{
	if (reader_.Failed()) {
		MOLB_SET_ERROR(readErrorCode);
		return -1;
	}
	return 0;
}

int FileRewrite::Commit()
{
	int fd = fileno(out_);
	uid_t uid = ownerModeSet_ ? uid_ : st_.st_uid;
	gid_t gid = ownerModeSet_ ? gid_ : st_.st_gid;
	mode_t mode = ownerModeSet_ ? mode_ : st_.st_mode & 07777;
	if (SyncStream(out_) != 0 || ApplyOwnerMode(fd, uid, gid, mode) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	if (CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return temp_.RenameOver(path_);
}

int FileRewrite::CloseInput()
{
	int rc = fclose(in_);
	in_ = nullptr;
	return rc;
}

} // namespace molb
