/*
 * Implements the stream helpers and the two writers. FileRewrite is used in order: Open the input,
 * Begin a "%s.XXXXXX" temporary and rewind, copy and change lines through LineReader and the write
 * calls, CheckEnd, then Commit, which syncs, copies owner and mode, closes and renames over the
 * path. If the object dies before Commit, its destructor removes the temporary. NewFile writes the
 * path itself and unlinks it unless it was committed. MOLB_FAULT checks let tests force failures
 * at read, fsync, fclose, fchown and fchmod.
 */
#include "file_rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"

namespace molb {

int SyncStream(FILE *f)
{
	// fflush comes first so that the buffered bytes reach the descriptor that fsync then flushes.
	if (fflush(f) != 0 || MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fileno(f)) != 0)
		return -1;
	return 0;
}

int CloseStream(FILE *&f)
{
	// A simulated fault still closes the stream; when the real fclose succeeded, errno is restored
	// so the fault leaves errno as it was.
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
	// A simulated read fault counts as a failure, never as end of file.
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
	// Kept for EndLastLine: a final line with no "\n" makes it write one.
	lastEnded_ = len_ > 0 && buf_[len_ - 1] == '\n';
	return true;
}

int32_t SearchResult(int64_t result, bool decided, const LineReader &reader, int64_t limit)
{
	// A read failure only counts when the scan had not yet found its match.
	if (!decided && reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	// With limit 10, a result of 11 gives -1 and buffer-small.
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

FileRewrite::~FileRewrite()
{
	/* Callers log errno after the failure that brought us here. */
	int savedErrno = errno;
	if (out_ != nullptr)
		fclose(out_);
	if (temp_[0] != '\0' && !committed_)
		unlink(temp_);
	if (in_ != nullptr)
		fclose(in_);
	errno = savedErrno;
}

int FileRewrite::Open(const char *szMode, bool missingOk)
{
	in_ = fopen(path_, szMode);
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
	// fopen for reading can succeed on a directory, so it is refused here.
	if (S_ISDIR(st_.st_mode)) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int FileRewrite::Begin()
{
	char name[sizeof temp_] = {};
	// For "a.conf" this gives "a.conf.XXXXXX"; a name that does not fit the buffer with its NUL is
	// refused.
	int n = snprintf(name, sizeof name, "%s.XXXXXX", path_);
	if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	/* mkstemp's 0600 holds until the copy takes the old file's mode. */
	int fd = mkostemp(name, O_CLOEXEC);
	if (fd < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	// temp_ is only set once mkostemp has created the file, so the destructor never unlinks a name
	// that was never made.
	memcpy(temp_, name, sizeof temp_);
	out_ = fdopen(fd, "w");
	if (out_ == nullptr) {
		int savedErrno = errno;
		// fdopen failed and the descriptor is still open; the destructor removes the temporary,
		// because temp_ is already set.
		close(fd);
		errno = savedErrno;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	// The copy restarts at the first line, and Reset clears any failure from an earlier read.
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
	// fchown goes before fchmod because an owner change can clear the setuid and setgid bits; &
	// 07777 keeps the permission and special bits but not the type bits.
	if (SyncStream(out_) != 0 ||
	    MOLB_FAULT(MOLB_FAULT_FCHOWN) || fchown(fd, st_.st_uid, st_.st_gid) != 0 ||
	    MOLB_FAULT(MOLB_FAULT_FCHMOD) || fchmod(fd, st_.st_mode & 07777) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	// Closing before the rename means that a write error reported only by fclose stops the
	// replacement.
	if (CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	// If the rename fails, the old file is untouched and the destructor removes the temporary.
	if (rename(temp_, path_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_RENAME);
		return -1;
	}
	committed_ = true;
	return 0;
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
	// Only a file that this object created and did not commit is removed.
	if (created_ && !committed_)
		unlink(path_);
	errno = savedErrno;
}

int NewFile::Open()
{
	out_ = fopen(path_, "w");
	if (out_ == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	created_ = true;
	return 0;
}

int NewFile::Commit()
{
	// If the sync fails, out_ stays open and the destructor closes it.
	if (SyncStream(out_) != 0 || CloseStream(out_) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	committed_ = true;
	return 0;
}

} // namespace molb
