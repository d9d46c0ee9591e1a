/* The file family's helpers that several of its functions share. Each keeps the name
 * its messages and error state have always reported (MOLB_SOURCE per section). */
#include "file_rewrite.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "error_state.h"
#include "fault_sim.h"
#include "file_line_find.h"
#include "file_section.h"
#include "molb_file.h"
#include "molb_unicode.h"

namespace molb {

// Reads one line into the reused buffer, which getline grows as needed. A simulated read fault, or
// a failure before end of file, sets failed_, which CheckEnd and SearchResult turn into an error
// instead of a short copy.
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
	// A final line without "\n" leaves this false, so EndLastLine adds one before anything is
	// appended after it.
	lastEnded_ = len_ > 0 && buf_[len_ - 1] == '\n';
	return true;
}

int CloseStream(FILE *&f)
{
	bool fault = MOLB_FAULT(MOLB_FAULT_FCLOSE);
	int savedErrno = errno;
	int rc = fclose(f);
	f = nullptr; /* closed once, whatever fclose said */
	// A simulated failure over a real success restores the errno from before fclose, so callers
	// see no invented cause.
	if (fault && rc == 0)
		errno = savedErrno;
	return fault || rc != 0 ? -1 : 0;
}

int SyncStream(FILE *f)
{
	// fflush first moves stdio's buffer into the kernel; only then can fsync make that data
	// durable.
	if (fflush(f) != 0 || MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fileno(f)) != 0)
		return -1;
	return 0;
}

} // namespace molb

#undef MOLB_SOURCE
#define MOLB_SOURCE "file_write_stream"
namespace molb {

int WriteStream(FILE *f, const void *data, size_t n)
{
	if (n != 0 && fwrite(data, 1, n, f) != n) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb

#undef MOLB_SOURCE
#define MOLB_SOURCE "file_write_stream_format"
namespace molb {

int WriteStreamFormat(FILE *f, const char *szFormat, const char *a, const char *b)
{
	if (fprintf(f, szFormat, a, b) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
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
	// fdopen takes over fd only on success, so on failure fd is closed here with fdopen's errno
	// kept.
	FILE *f = fdopen(fd, szMode);
	if (f == nullptr) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

// Examples: "a/b/c" gives "a/b" and "c"; "/c" gives "/" and "c"; "c" gives "." and "c"; "a/" gives
// "a" and an empty name.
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

// Opens the containing directory read-only and fsyncs it so that a rename in it is durable. The
// errno from open or fsync survives the close.
int SyncParentDir(const char *szPath, bool fFaultSite)
{
	std::string dirPath, base;
	SplitPath(szPath, dirPath, base);
	int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = (fFaultSite && MOLB_FAULT(MOLB_FAULT_DIR_FSYNC)) || fsync(fd) != 0 ? -1 : 0;
	int savedErrno = errno;
	close(fd);
	errno = savedErrno;
	return rc;
}

namespace {
RenameWatch gRenameWatch = nullptr;
} // namespace

void SetRenameWatch(RenameWatch watch)
{
	gRenameWatch = watch;
}

int RenameStaged(const char *szTemp, const char *szPath, bool fNoReplace)
{
	// The watch runs before either rename call, so a refusal moves nothing and leaves the
	// temporary in place.
	if (gRenameWatch != nullptr && gRenameWatch(szTemp, szPath) != 0)
		return -1;
	const int rc = fNoReplace ? renameat2(AT_FDCWD, szTemp, AT_FDCWD, szPath, RENAME_NOREPLACE)
	                          : rename(szTemp, szPath);
	if (rc != 0)
		return -1;
	return SyncParentDir(szPath) != 0 ? -2 : 0;
}

// Example: "a1B2c3" passes. "backup" and "old001" fail for want of a capital, and "A1B2C3" for
// want of a small letter. Any other byte fails at once.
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

// O_EXCL with O_NOFOLLOW refuses any existing name, a link included. Between open and flock a
// sweep may unlink the new file as debris. So it counts as ours only if lstat of the name still
// shows the locked inode; otherwise EEXIST asks for another name.
int CreateLocked(const char *szName, int extraFlags)
{
	int fd = open(szName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
	if (fd < 0)
		return -1;
	struct stat opened, named;
	if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && lstat(szName, &named) == 0 &&
	    named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
		return fd;
	close(fd);
	errno = EEXIST;
	return -1;
}

// Each random byte picks one of the 62 characters by remainder: byte 200 gives 200 % 62 = 14, the
// character 'E'.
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
		int fd = CreateLocked(szTemplate);
		if (fd >= 0)
			return fd;
		// Only a clash (EEXIST) earns another attempt; any other failure ends the search with its
		// errno.
		if (errno != EEXIST)
			return -1;
	}
	errno = EEXIST;
	return -1;
}

// Looks at the name without following links, then reopens it and compares device and inode, so a
// name swapped in between is left alone.
void RemoveIfStale(int dfd, const char *szName, uid_t owner)
{
	struct stat st;
	if (fstatat(dfd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
	    st.st_nlink != 1 || (st.st_uid != geteuid() && st.st_uid != owner))
		return;
	int fd = openat(dfd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat opened;
	/* A rewrite that still runs holds its temporary's lock. */
	if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
	    flock(fd, LOCK_EX | LOCK_NB) == 0)
		unlinkat(dfd, szName, 0);
	close(fd);
}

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
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		// Example for base "app.conf": only 15-character names, "app.conf." plus a six-character
		// suffix, reach RemoveIfStale.
		if (name.size() == base.size() + 7 && name.compare(0, base.size(), base) == 0 &&
		    name[base.size()] == '.' && IsTempSuffix(name.substr(base.size() + 1)))
			RemoveIfStale(dirfd(dir), e->d_name, owner);
	}
	closedir(dir);
	errno = savedErrno;
}

} // namespace molb

#undef MOLB_SOURCE
#define MOLB_SOURCE "file_search_result"
namespace molb {

// The checks run in order. A read failure before any decision wins, then a result over limit or
// over the int32 range, then nothing found.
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

} // namespace molb

#undef MOLB_SOURCE
#define MOLB_SOURCE "file_section_render"
namespace molb {

// Renders the section into a memory stream. buf and size are final only after fclose, so text is
// filled after it, and buf is freed on every path.
int RenderSection(const char *szSection, MOLBSZHASH *pPairs, const char *szPairFormat,
                  std::string &text)
{
	char *buf = nullptr;
	size_t size = 0;
	FILE *f = open_memstream(&buf, &size);
	if (!f) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int rc = MOLBSzHashToFile(f, szSection, pPairs, szPairFormat);
	if (fclose(f) != 0 && rc == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		rc = -1;
	}
	if (rc == 0)
		text.assign(buf, size);
	free(buf);
	return rc;
}

} // namespace molb

#undef MOLB_SOURCE
#define MOLB_SOURCE "file_line_find"
namespace molb {

namespace {

bool MatchText(std::string_view line, std::string_view key, int32_t flags)
{
	if (flags & OP_FIND_PREFIX)
		return line.starts_with(key);
	if (flags & OP_FIND_SUFFIX) {
		// The suffix is matched against the text before the first "\n": line "port=80\n" with key
		// "=80" gives end 7 and compares "=80".
		size_t end = line.find('\n');
		if (end == std::string_view::npos)
			end = line.size();
		return key.size() <= end && line.substr(end - key.size(), key.size()) == key;
	}
	return line.find(key) != std::string_view::npos;
}

} // namespace

// Upper-cases sz into buf, which realloc grows. Returns 1 on success, 0 when the text cannot be
// upper-cased (taken as no match), or -1 with MOLB_ERR_NO_MEMORY.
int LineFinder::Upper(const char *sz, MallocPtr<char> &buf, size_t &cap)
{
	/* Three bytes per byte hold nearly every text; a longer result is measured first. */
	size_t want = 3 * strlen(sz) + 1;
	// The first pass allows 3 bytes per input byte plus a NUL, so "abc" gives 10. A result n that
	// fills cap asks for n + 1 on the second pass.
	for (int pass = 0; pass < 2; pass++) {
		if (cap < want) {
			char *p = MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : static_cast<char *>(realloc(buf.get(), want));
			if (p == nullptr) {
				MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
				return -1;
			}
			(void)buf.release();
			buf.reset(p);
			cap = want;
		}
		int32_t n = MOLBUnicodeUTF8StrUpper(sz, buf.get(), static_cast<int32_t>(cap));
		if (n < 0)
			return MOLBErrorGet() == MOLB_ERR_NO_MEMORY ? -1 : 0;
		if (static_cast<size_t>(n) < cap)
			return 1;
		want = static_cast<size_t>(n) + 1;
	}
	return 0;
}

// With OP_FIND_NOCASE the key is upper-cased once here. A key that cannot be upper-cased sets
// never_, so every Match returns 0.
int LineFinder::Init(const char *szKey, int32_t flags)
{
	flags_ = flags;
	key_ = szKey;
	never_ = false;
	if (flags & OP_FIND_NOCASE) {
		int rc = Upper(szKey, keyBuf_, keyCap_);
		if (rc < 0)
			return -1;
		never_ = rc == 0;
		if (!never_)
			key_ = keyBuf_.get();
	}
	return 0;
}

int LineFinder::Match(const char *szLine)
{
	if (szLine[0] == '#' || szLine[0] == ';' || never_)
		return 0;
	if (!(flags_ & OP_FIND_NOCASE))
		return MatchText(szLine, key_, flags_) ? 1 : 0;
	// Each line is upper-cased into lineBuf_ so both sides compare in the same case; a 0 or -1
	// from Upper passes straight up.
	int rc = Upper(szLine, lineBuf_, lineCap_);
	if (rc <= 0)
		return rc;
	return MatchText(lineBuf_.get(), key_, flags_) ? 1 : 0;
}

} // namespace molb

namespace molb {

FILE *OpenToRead(const char *szPath)
{
	/* O_NONBLOCK only for the open: a FIFO without a writer would hold it. */
	int fd = open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		err = EINVAL;
	else if (fcntl(fd, F_SETFL, 0) != 0)
		err = errno;
	// The F_SETFL 0 above cleared O_NONBLOCK once the type was checked, so later reads block as
	// they would after fopen.
	FILE *f = err == 0 ? fdopen(fd, "r") : nullptr;
	if (f == nullptr) {
		if (err == 0)
			err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

} // namespace molb
