/*
 * StagedFile writes a new file under the temporary name temp_ and moves it over path_. Create
 * opens the temporary exclusively, either applying owner and mode at once or leaving them to
 * Finish, and optionally puts a stdio stream on it. Finish flushes, syncs, sets owner and mode if
 * still unset, and closes, and then Rename places the file. Discard, also run by the destructor,
 * unlinks a created temporary that was neither renamed nor kept.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

StagedFile::~StagedFile()
{
	// Cleanup must leave the errno of a failing caller untouched.
	int savedErrno = errno;
	Discard();
	errno = savedErrno;
}

int StagedFile::Discard()
{
	int rc = 0;
	if (out_ != nullptr)
		fclose(out_);
	else if (fd_ >= 0)
		close(fd_);
	out_ = nullptr;
	fd_ = -1;
	if (created_ && !renamed_ && !keep_ && unlink(temp_) != 0)
		rc = -1;
	created_ = false;
	return rc;
}

int StagedFile::Create(const OwnerMode &om, bool ownerFirst, bool stream, int extraFlags)
{
	Discard();
	failed_ = kNone;
	ChooseOwnerMode(path_, om, uid_, gid_, mode_);
	/* a leftover of a writer that died is no file of ours to write through */
	if (unlink(temp_) != 0 && errno != ENOENT)
		return Fail(kCreate);
	fd_ = open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
	if (fd_ < 0)
		return Fail(kCreate);
	created_ = true;
	if (ownerFirst) {
		if (ApplyOwnerMode(fd_, uid_, gid_, mode_) != 0)
			return Fail(kOwner);
		ownerSet_ = true;
	}
	if (stream) {
		out_ = fdopen(fd_, "w");
		if (out_ == nullptr)
			return Fail(kCreate);
	}
	return 0;
}

int StagedFile::Write(std::string_view s)
{
	// Write goes only through out_, so it needs a Create with stream set.
	if (!s.empty() && fwrite(s.data(), 1, s.size(), out_) != s.size())
		return Fail(kWrite);
	return 0;
}

int StagedFile::Finish(struct stat *pSt)
{
	if (out_ != nullptr && fflush(out_) != 0)
		return Fail(kFlush);
	if (MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fd_) != 0)
		return Fail(kSync);
	if (!ownerSet_) {
		if (ApplyOwnerMode(fd_, uid_, gid_, mode_) != 0)
			return Fail(kOwner);
		ownerSet_ = true;
	}
	if (pSt != nullptr && fstat(fd_, pSt) != 0)
		return Fail(kStat);
	int rc;
	if (out_ != nullptr)
		rc = CloseStream(out_);
	else {
		bool fault = MOLB_FAULT(MOLB_FAULT_FCLOSE);
		rc = close(fd_) != 0 || fault ? -1 : 0;
	}
	fd_ = -1;
	out_ = nullptr;
	return rc != 0 ? Fail(kClose) : 0;
}

int StagedFile::Rename()
{
	int rc = RenameStaged(temp_, path_);
	if (rc == -1)
		return Fail(kRename);
	renamed_ = true;
	// -2 means the file was placed but the folder sync failed; renamed_ is already set, so Discard
	// leaves the placed file alone.
	return rc == -2 ? Fail(kDirSync) : 0;
}

} // namespace molb
