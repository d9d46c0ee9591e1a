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

int SyncStream(FILE *f)
{
	if (fflush(f) != 0 || MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fileno(f)) != 0)
		return -1;
	return 0;
}

int CloseStream(FILE *&f)
{
	bool fault = MOLB_FAULT(MOLB_FAULT_FCLOSE);
	int savedErrno = errno;
	int rc = fclose(f);
	f = nullptr; /* closed once, whatever fclose said */
	if (fault && rc == 0)
		errno = savedErrno;
	return fault || rc != 0 ? -1 : 0;
}

bool LineReader::Next(FILE *f)
{
	if (MOLB_FAULT(MOLB_FAULT_READ)) {
		failed_ = true;
		return false;
	}
	len_ = getline(&buf_, &cap_, f);
	if (len_ < 0) {
		/* getline gives -1 both at the end and on failure (also ENOMEM). */
		if (!feof(f))
			failed_ = true;
		return false;
	}
	lastEnded_ = len_ > 0 && buf_[len_ - 1] == '\n';
	return true;
}

int32_t SearchResult(int64_t result, bool decided, const LineReader &reader, int64_t limit)
{
	if (!decided && reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	if (result > limit || result > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	if (result == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	return static_cast<int32_t>(result);
}

FILE *OpenRegular(const char *szPath, int flags, const char *szMode)
{
	int fd = open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
	if (err != 0) {
		close(fd);
		errno = err;
		return nullptr;
	}
	FILE *f = fdopen(fd, szMode);
	if (f == nullptr) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

namespace {

/* path split at its last '/': the directory ("." or "/" when none) and the name. */
void SplitPath(const char *szPath, std::string &dir, std::string &name)
{
	std::string_view path(szPath);
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos) {
		dir = ".";
		name = path;
	} else {
		dir = slash == 0 ? "/" : std::string(path.substr(0, slash));
		name = path.substr(slash + 1);
	}
}

/* The suffix our temporaries take in place of "XXXXXX": six letters and digits with at
 * least one digit, one capital and one small letter, so that a file a person named
 * "passwd.backup" or "shadow.old001" is never taken for the debris of a rewrite. */
bool IsTempSuffix(std::string_view s)
{
	if (s.size() != 6)
		return false;
	bool digit = false, upper = false, lower = false;
	for (char c : s) {
		if (c >= '0' && c <= '9')
			digit = true;
		else if (c >= 'A' && c <= 'Z')
			upper = true;
		else if (c >= 'a' && c <= 'z')
			lower = true;
		else
			return false;
	}
	return digit && upper && lower;
}

} // namespace

void RemoveStaleTemporaries(const char *szPath, uid_t owner)
{
	int savedErrno = errno;
	std::string dirPath, base;
	SplitPath(szPath, dirPath, base);
	DIR *dir = base.empty() ? nullptr : opendir(dirPath.c_str());
	if (dir == nullptr) {
		errno = savedErrno;
		return;
	}
	int dfd = dirfd(dir);
	uid_t self = geteuid();
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
		    name[base.size()] != '.' || !IsTempSuffix(name.substr(base.size() + 1)))
			continue;
		struct stat st;
		if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		    st.st_nlink != 1 || (st.st_uid != self && st.st_uid != owner))
			continue;
		int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			continue;
		struct stat opened;
		/* A rewrite that still runs holds its temporary's lock. */
		if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
		    opened.st_ino == st.st_ino && flock(fd, LOCK_EX | LOCK_NB) == 0)
			unlinkat(dfd, e->d_name, 0);
		close(fd);
	}
	closedir(dir);
	errno = savedErrno;
}

int MakeTempFile(char *szTemplate)
{
	static constexpr char kChars[] =
		"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	size_t len = strlen(szTemplate);
	if (len < 6 || strcmp(szTemplate + len - 6, "XXXXXX") != 0) {
		errno = EINVAL;
		return -1;
	}
	char *suffix = szTemplate + len - 6;
	for (int attempt = 0; attempt < 1000; attempt++) {
		unsigned char random[6];
		if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
			return -1;
		for (size_t i = 0; i < sizeof random; i++)
			suffix[i] = kChars[random[i] % (sizeof kChars - 1)];
		if (!IsTempSuffix(std::string_view(suffix, 6)))
			continue;
		int fd = open(szTemplate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0) {
			if (errno != EEXIST)
				return -1;
			continue;
		}
		/* Until it is locked, another rewrite may take it for debris and remove it: it
		 * is ours only if the name still holds it once the lock is taken. */
		struct stat opened, named;
		if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 &&
		    lstat(szTemplate, &named) == 0 && named.st_dev == opened.st_dev &&
		    named.st_ino == opened.st_ino)
			return fd;
		close(fd);
	}
	errno = EEXIST;
	return -1;
}

int SyncParentDir(const char *szPath)
{
	std::string dirPath, base;
	SplitPath(szPath, dirPath, base);
	int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = MOLB_FAULT(MOLB_FAULT_DIR_FSYNC) || fsync(fd) != 0 ? -1 : 0;
	int savedErrno = errno;
	close(fd);
	errno = savedErrno;
	return rc;
}

TempFile::~TempFile()
{
	int savedErrno = errno;
	if (name_[0] != '\0' && !renamed_)
		unlink(name_);
	if (lockFd_ >= 0)
		close(lockFd_);
	errno = savedErrno;
}

int TempFile::Create(const char *szPath, uid_t owner, FILE *&out)
{
	char name[sizeof name_] = {};
	int n = snprintf(name, sizeof name, "%s.XXXXXX", szPath);
	if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
		errno = ENAMETOOLONG;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	RemoveStaleTemporaries(szPath, owner);
	/* 0600 holds until the copy takes its final mode. */
	int fd = MakeTempFile(name);
	if (fd < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	memcpy(name_, name, sizeof name_);
	lockFd_ = fd;
	int outFd = -1;
	if ((outFd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0 || (out = fdopen(outFd, "w")) == nullptr) {
		int savedErrno = errno;
		if (outFd >= 0)
			close(outFd);
		errno = savedErrno;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int TempFile::RenameOver(const char *szPath)
{
	int rc = RenameStaged(name_, szPath);
	if (rc == -1) {
		MOLB_SET_ERROR(MOLB_ERR_RENAME);
		return -1;
	}
	renamed_ = true;
	if (rc != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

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
	if (temp_.Create(path_, st_.st_uid, out_) != 0)
		return -1;
	rewind(in_);
	reader_.Reset();
	return 0;
}

int WriteStream(FILE *f, const void *data, size_t n)
{
	if (n != 0 && fwrite(data, 1, n, f) != n) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

int WriteStreamLine(FILE *f, const char *szText)
{
	if (fputs(szText, f) == EOF || fputc('\n', f) == EOF) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

int WriteStreamFormat(FILE *f, const char *szFormat, const char *a, const char *b)
{
	if (fprintf(f, szFormat, a, b) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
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

NewFile::~NewFile()
{
	int savedErrno = errno;
	if (out_ != nullptr)
		fclose(out_);
	errno = savedErrno;
}

int NewFile::Open()
{
	return temp_.Create(path_, geteuid(), out_);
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
	if (SyncStream(out_) != 0 ||
	    ApplyOwnerMode(fileno(out_), static_cast<uid_t>(-1), static_cast<gid_t>(-1), mode) != 0 ||
	    CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return temp_.RenameOver(path_);
}

} // namespace molb
