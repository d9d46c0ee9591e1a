/*
 * Replaces a file by writing a flocked temporary beside it and renaming it over the path. Open,
 * Begin, the copy writes and Commit set the error state; Create, Finish and Rename or Keep record
 * only the failed step. lockFd_ holds the lock from MakeTemporary until the destructor, while fd_
 * and out_ write through a duplicate. created_, renamed_ and keep_ decide whether Discard unlinks.
 */
#include "file_rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "error_state.h"
#include "fault_sim.h"

/* The error state has always named these steps by the sources they lived in. */
#define SET_TEMP_ERROR(code) MOLBErrorSetEx((code), "file_temp_file", __LINE__)
// Commit failures are reported under this source when an input was opened, else under
// "file_new_file".
#define SET_COMMIT_ERROR(code) \
	MOLBErrorSetEx((code), opened_ ? MOLB_SOURCE : "file_new_file", __LINE__)

namespace molb {

namespace {

/* The owner and mode that om chooses for a copy of path. */
void ChooseOwnerMode(const char *szPath, const OwnerMode &om, uid_t &uid, gid_t &gid, mode_t &mode)
{
	struct stat st;
	if (om.keepOld && stat(szPath, &st) == 0 && (!om.oldMustBeRegular || S_ISREG(st.st_mode))) {
		uid = st.st_uid;
		gid = st.st_gid;
		mode = st.st_mode & 07777;
		return;
	}
	uid = om.uid;
	gid = om.gid;
	mode = om.mode;
}

/* fchown (skipped for an owner of -1) and fchmod of a new copy; -1 with errno, no code
 * set. */
int ApplyOwnerMode(int fd, uid_t uid, gid_t gid, mode_t mode)
{
	// An owner and group both of -1 skip fchown; with just one of them -1, fchown leaves that one
	// unchanged.
	const bool chown = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
	if (chown && (MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, uid, gid) != 0))
		return -1;
	if (MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, mode) != 0)
		return -1;
	return 0;
}

/* The text and a line end; MOLB_ERR_WRITE on failure. */
int WriteStreamLine(FILE *f, const char *szText)
{
	if (fputs(szText, f) == EOF || fputc('\n', f) == EOF) {
		MOLBErrorSetEx(MOLB_ERR_WRITE, "file_write_stream_line", __LINE__);
		return -1;
	}
	return 0;
}

} // namespace

FileRewrite::~FileRewrite()
{
	/* Callers log errno after the failure that brought us here. */
	int savedErrno = errno;
	// Discard runs before lockFd_ closes, so the temporary stays locked until it is removed or
	// renamed.
	Discard();
	if (in_ != nullptr)
		fclose(in_);
	if (lockFd_ >= 0)
		close(lockFd_);
	errno = savedErrno;
}

int FileRewrite::Fail(Step step)
{
	failed_ = step;
	return -1;
}

int FileRewrite::Discard()
{
	int rc = 0;
	if (out_ != nullptr)
		fclose(out_);
	else if (fd_ >= 0)
		close(fd_);
	out_ = nullptr;
	fd_ = -1;
	if (created_ && !renamed_ && !keep_ && unlink(temp_.c_str()) != 0)
		rc = -1;
	created_ = false;
	return rc;
}

/* The one leftover policy: what a killed writer left at the name goes, anything else
 * stays and the name is refused (EEXIST). */
int FileRewrite::MakeTemporary(uid_t owner, int extraFlags)
{
	const int savedErrno = errno;
	if (lockFd_ >= 0)
		close(lockFd_);
	lockFd_ = -1;
	try {
		temp_ = tempName_ ? std::string(tempName_) : std::string(path_) + ".XXXXXX";
	} catch (...) {
		errno = ENOMEM;
		return -1;
	}
	if (temp_.size() >= 4096) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd;
	if (tempName_) {
		RemoveIfStale(AT_FDCWD, temp_.c_str(), owner);
		// errno is restored after the stale check so that its failures do not show through a
		// successful create.
		errno = savedErrno;
		fd = CreateLocked(temp_.c_str(), extraFlags);
	} else {
		RemoveStaleTemporaries(path_, owner);
		fd = MakeTempFile(temp_.data());
		if (fd >= 0 && extraFlags != 0)
			fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | extraFlags);
	}
	if (fd < 0)
		return -1;
	lockFd_ = fd;
	created_ = true;
	return 0;
}

/* The output on a descriptor of its own: the lock's stays open up to the object's end. */
int FileRewrite::OpenOutput(bool stream)
{
	// The duplicate shares the open file description, so closing fd_ or out_ keeps the flock that
	// lockFd_ holds.
	fd_ = fcntl(lockFd_, F_DUPFD_CLOEXEC, 0);
	if (fd_ < 0)
		return -1;
	if (stream && (out_ = fdopen(fd_, "w")) == nullptr)
		return -1;
	return 0;
}

int FileRewrite::Open(const char *szMode, Missing missing)
{
	int flags = szMode[0] == 'r' && szMode[1] == '+' ? O_RDWR : O_RDONLY;
	reporting_ = true;
	in_ = OpenRegular(path_, flags, szMode);
	if (in_ == nullptr) {
		// On ENOENT, kMissingReported returns kMissing with no code, and kMissingCreates returns 0
		// with no input. Any other failure is MOLB_ERR_OPEN.
		if (missing != kMissingFails && errno == ENOENT)
			return missing == kMissingReported ? kMissing : 0;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	opened_ = true;
	if (fstat(fileno(in_), &st_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_STAT);
		return -1;
	}
	return 0;
}

int FileRewrite::Begin()
{
	reporting_ = true;
	// The sweep may take stale temporaries owned by the old file's owner, or else by this process.
	if (MakeTemporary(opened_ ? st_.st_uid : geteuid(), 0) != 0 || OpenOutput(true) != 0) {
		SET_TEMP_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (in_ != nullptr)
		rewind(in_);
	// Reset makes LastEnded true before any line, so EndLastLine writes nothing for an empty copy.
	reader_.Reset();
	return 0;
}

int FileRewrite::Write(std::string_view s)
{
	if (reporting_)
		return WriteStream(out_, s.data(), s.size()) != 0 ? Fail(kWrite) : 0;
	if (!s.empty() && fwrite(s.data(), 1, s.size(), out_) != s.size())
		return Fail(kWrite);
	return 0;
}

int FileRewrite::WriteLine(const char *szText)
{
	return WriteStreamLine(out_, szText) != 0 ? Fail(kWrite) : 0;
}

int FileRewrite::WriteFormat(const char *szFormat, const char *a, const char *b)
{
	return WriteStreamFormat(out_, szFormat, a, b) != 0 ? Fail(kWrite) : 0;
}

int FileRewrite::EndLastLine()
{
	// Example: a file ending "a=1" without "\n" gets one before "b=2\n" is appended, instead of
	// becoming "a=1b=2".
	return reader_.LastEnded() ? 0 : Write("\n");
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
	uid_t uid = uid_;
	gid_t gid = gid_;
	mode_t mode = mode_;
	// Without SetOwnerMode an existing file keeps its owner and mode. A new file gets 0666 minus
	// the umask with owner -1, so umask 022 gives 0644; umask is set and restored to read it.
	if (opened_ && !ownerModeSet_) {
		uid = st_.st_uid;
		gid = st_.st_gid;
		mode = st_.st_mode & 07777;
	} else if (!opened_ && !ownerModeSet_) {
		/* The mode a plain create would have given it. */
		mode_t mask = umask(0);
		umask(mask);
		mode = 0666 & ~mask;
	}
	if (SyncStream(out_) != 0 || ApplyOwnerMode(fileno(out_), uid, gid, mode) != 0) {
		SET_COMMIT_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	// out_ owns the descriptor, so fd_ is dropped first and Discard cannot close it a second time.
	fd_ = -1;
	if (CloseStream(out_) != 0) {
		SET_COMMIT_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	int rc = MOLB_FAULT(MOLB_FAULT_RENAME) ? -1 : RenameStaged(temp_.c_str(), path_, noReplace_);
	if (rc == -1) {
		const int savedErrno = errno;
		existed_ = noReplace_ && errno == EEXIST;
		SET_TEMP_ERROR(MOLB_ERR_RENAME);
		errno = savedErrno;
		return -1;
	}
	// Once moved, the temporary's name no longer holds the file, so Discard must not unlink it,
	// even when the directory sync then fails.
	renamed_ = true;
	if (rc != 0) {
		SET_TEMP_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

int FileRewrite::CloseInput()
{
	int rc = fclose(in_);
	in_ = nullptr;
	return rc;
}

int FileRewrite::Create(const OwnerMode &om, bool ownerFirst, bool stream, int extraFlags)
{
	// Discard clears any earlier attempt first, which is what lets Create run again after a
	// failure.
	Discard();
	failed_ = kNone;
	ownerSet_ = false;
	ChooseOwnerMode(path_, om, uid_, gid_, mode_);
	struct stat st;
	// lstat gives the owner of the name itself, a link's own owner included, for the stale sweep.
	const uid_t owner = lstat(path_, &st) == 0 ? st.st_uid : geteuid();
	if (MakeTemporary(owner, extraFlags) != 0 || OpenOutput(false) != 0)
		return Fail(kCreate);
	if (ownerFirst) {
		if (ApplyOwnerMode(fd_, uid_, gid_, mode_) != 0)
			return Fail(kOwner);
		ownerSet_ = true;
	}
	if (stream && (out_ = fdopen(fd_, "w")) == nullptr)
		return Fail(kCreate);
	return 0;
}

int FileRewrite::Finish(struct stat *pSt)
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

int FileRewrite::Rename()
{
	int rc = RenameStaged(temp_.c_str(), path_);
	if (rc == -1)
		return Fail(kRename);
	renamed_ = true;
	return rc == -2 ? Fail(kDirSync) : 0;
}

} // namespace molb
