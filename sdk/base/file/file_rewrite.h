/* Private helpers of the file family: line reading and the one way to replace a file
 * (FileRewrite), through a "%s.XXXXXX" temporary or the fixed temporary name that the
 * account files and logs use. Every writer that replaces a file goes through it. */
#ifndef MOLB_FILE_REWRITE_H
#define MOLB_FILE_REWRITE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "holders.h"

namespace molb {

/* fflush and fsync; -1 with errno on failure, no code set. */
int SyncStream(FILE *f);
/* fclose, f becoming NULL either way; -1 with errno on failure, no code set. */
int CloseStream(FILE *&f);

/* fwrite of n bytes; MOLB_ERR_WRITE on a short write. */
int WriteStream(FILE *f, const void *data, size_t n);
/* Two strings through a caller's format ("%s=%s\n" and the like); MOLB_ERR_WRITE on failure. */
int WriteStreamFormat(FILE *f, const char *szFormat, const char *a, const char *b);

/* Opens an existing file for the rewriters: a symlink is never followed and a FIFO or
 * device never opened (open would block, or write where nobody meant). flags is
 * O_RDONLY or O_RDWR and mode its stdio twin. NULL with errno on failure, no code set:
 * ELOOP for a symlink, EISDIR for a directory, EINVAL for anything else not a regular
 * file. */
FILE *OpenRegular(const char *szPath, int flags, const char *szMode);
/* Opens a file for the readers as fopen(path, "r") does, through a link, but refuses a
 * FIFO or device at once instead of blocking the reader (or feeding it for ever). A
 * directory opens, as with fopen, and its first read fails. NULL with errno, no code
 * set: EINVAL for what is neither a regular file nor a directory. */
FILE *OpenToRead(const char *szPath);

/* Removes the "NAME.XXXXXX" temporaries that a killed rewrite of path left behind:
 * regular files of that name shape with one link, owned by this process or by owner,
 * that no live rewrite holds. Best effort; errno is kept. */
void RemoveStaleTemporaries(const char *szPath, uid_t owner);

/* Creates the temporary named by a template ending in "XXXXXX" (replaced in place, as
 * mkstemp does) exclusively, without following a link, mode 0600, close-on-exec, with a
 * suffix that RemoveStaleTemporaries recognises as ours, and flocked, so that it tells
 * as live while the descriptor stays open. The descriptor, or -1 with errno. */
int MakeTempFile(char *szTemplate);

/* fsync of the directory that holds path, so that a rename in it survives a power
 * cut; -1 with errno on failure, no code set. fFaultSite false: no fault site (the file
 * change engine's syncs), so that the sweeps keep their counts. */
int SyncParentDir(const char *szPath, bool fFaultSite = true);

/* Removes the regular file name (relative to dfd) when it is the debris of a killed
 * rewrite: one link, owned by this process or by owner, and no live rewrite holding its
 * lock. Anything else, a link or another's file above all, stays. */
void RemoveIfStale(int dfd, const char *szName, uid_t owner);

/* Creates name exclusively, without following a link, mode 0600, and flocks it. Until it
 * is locked, another rewrite may take it for debris and remove it: it is ours only if
 * the name still holds it once the lock is taken (EEXIST otherwise). extraFlags adds
 * open flags (O_NONBLOCK). */
int CreateLocked(const char *szName, int extraFlags = 0);

/* path split at its last '/': the directory ("." or "/" when none) and the name. */
void SplitPath(const char *szPath, std::string &dir, std::string &name);

/* The suffix our temporaries take in place of "XXXXXX": six letters and digits with at
 * least one digit, one capital and one small letter, so that a file a person named
 * "passwd.backup" or "shadow.old001" is never taken for the debris of a rewrite. */
bool IsTempSuffix(std::string_view s);

/* True when a text to be written would add or split lines. */
inline bool HasLineBreak(const char *sz)
{
	return strpbrk(sz, "\r\n") != NULL;
}

/* getline() over one buffer. A read that stops before end of file (an I/O error, or
 * no memory for a long line) is remembered: a copy must then not replace the file. */
class LineReader {
public:
	LineReader() = default;
	~LineReader() { free(buf_); }
	LineReader(const LineReader &) = delete;
	LineReader &operator=(const LineReader &) = delete;

	bool Next(FILE *f);
	/* The line as read, "\n" and any NUL bytes included. */
	const char *Data() const { return buf_; }
	size_t Length() const { return static_cast<size_t>(len_); }
	/* The line as the text parsers see it: up to its first NUL. */
	char *Text() { return buf_; }
	std::string_view View() const { return std::string_view(buf_); }
	bool Failed() const { return failed_; }
	/* Whether the last line read ended with "\n" (true before any line). */
	bool LastEnded() const { return lastEnded_; }
	void Reset()
	{
		failed_ = false;
		lastEnded_ = true;
	}

private:
	char *buf_ = nullptr;
	size_t cap_ = 0;
	ssize_t len_ = 0;
	bool failed_ = false;
	bool lastEnded_ = true;
};

/* How a search for one line ends: result is the length found with its NUL (0: none),
 * decided whether the scan stopped at its match. A read that failed before the search
 * was decided is MOLB_ERR_READ, not "not found"; a result above limit is
 * MOLB_ERR_BUFFER_SMALL; none is 0 with MOLB_ERR_NOT_FOUND. */
int32_t SearchResult(int64_t result, bool decided, const LineReader &reader, int64_t limit);

/* The scan of the one-line readers: each line of f goes to take(reader, result), which
 * gives -1 to fail at once, 0 for a line that does not match, 1 for a match (result set,
 * the caller's buffer filled); the scan stops at the first match unless last. Ends as
 * SearchResult. */
template <typename Take>
int32_t SearchLines(FILE *f, bool last, int64_t limit, Take take)
{
	LineReader reader;
	int64_t result = 0;
	bool stopped = false;
	while (reader.Next(f)) {
		const int match = take(reader, result);
		if (match < 0)
			return -1;
		if (match == 0)
			continue;
		if (!last) {
			stopped = true;
			break;
		}
	}
	return SearchResult(result, stopped, reader, limit);
}

/* The owner and mode a new copy of a file takes: the replaced file's when keepOld and
 * there is one (stat, so through a link; with oldMustBeRegular only a regular file
 * counts), else the ones given. An owner of -1 leaves the creator's. */
struct OwnerMode {
	bool keepOld = true;
	bool oldMustBeRegular = false;
	uid_t uid = static_cast<uid_t>(-1);
	gid_t gid = static_cast<gid_t>(-1);
	mode_t mode = 0644;
};

/* Moves a finished temporary over path and syncs the folder, so that the rename
 * survives a power cut. 0; -1 when the rename failed (nothing moved); -2 when the
 * folder could not be synced (the new file is in place). errno tells why; no code set. */
int RenameStaged(const char *szTemp, const char *szPath, bool fNoReplace = false);

/* One process-wide watch over RenameStaged, for a caller that must know what it is about
 * to leave at a path before it is there (the update keeps what it changed): called with
 * the finished temporary and the path before the rename; non-zero refuses the rename
 * (-1 with the watch's errno, nothing moved). nullptr removes it. */
using RenameWatch = int (*)(const char *szTemp, const char *szPath);
void SetRenameWatch(RenameWatch watch);

/* Replaces a file by a new copy written beside it and renamed over it, so that a reader
 * sees the whole old file or the whole new one (or no file and then the whole file), and
 * nothing planted at the path is followed or written into. The temporary is
 * "NAME.XXXXXX", or the fixed name the stored format gives; made exclusively, never
 * through a link, mode 0600 until it takes its owner and mode, and flocked while the
 * object lives, so that another writer tells it from the debris of a killed one. Such
 * debris at its name goes first; anything else there (a link, a FIFO, a folder, another
 * user's file) stays untouched and the write fails with EEXIST. Until the rename the
 * file is never touched, and the temporary is removed when the object dies unless it
 * was renamed or kept.
 *
 * Two ways to drive it. A rewrite of the file's lines (Open, Begin, the copy, Commit)
 * or a new file written whole (Begin without Open, or Open of a missing file with
 * kMissingCreates) sets the error state on failure; the code of a read error depends on
 * the caller (CheckEnd). A staged copy (Create, Finish, Rename, or Keep for a rename of
 * several files together by RenameStaged) sets no code: each writer reports the failed
 * step (Failed()) in its own words, errno telling why. */
class FileRewrite {
public:
	static constexpr int kMissing = 1;
	/* What Open does with a file that does not exist. */
	enum Missing { kMissingFails, kMissingReported, kMissingCreates };
	enum Step { kNone, kCreate, kOwner, kWrite, kFlush, kSync, kStat, kClose, kRename, kDirSync };

	/* szTempName: a fixed name for the temporary that the file's format requires, in
	 * place of "%s.XXXXXX". */
	explicit FileRewrite(const char *szPath, const char *szTempName = nullptr)
		: path_(szPath), tempName_(szTempName)
	{
	}
	~FileRewrite();
	FileRewrite(const FileRewrite &) = delete;
	FileRewrite &operator=(const FileRewrite &) = delete;

	/* Opens the input (MOLB_ERR_OPEN), fstats it (MOLB_ERR_STAT) and refuses a directory
	 * (MOLB_ERR_OPEN). A file that does not exist: kMissingReported gives kMissing and
	 * sets no code; kMissingCreates gives 0 with no input, Created() telling, and the
	 * commit makes the file. */
	int Open(const char *szMode = "r", Missing missing = kMissingFails);
	bool Created() const { return in_ == nullptr; }
	/* Makes the temporary (MOLB_ERR_OPEN) and rewinds the input for the copy. Without an
	 * input the copy is a new file. */
	int Begin();

	bool NextLine() { return in_ != nullptr && reader_.Next(in_); }
	LineReader &Line() { return reader_; }
	FILE *In() const { return in_; }
	FILE *Out() const { return out_; }
	int Fd() const { return fd_; }
	const struct stat &Stat() const { return st_; }
	const char *Path() const { return path_; }
	const char *Temp() const { return temp_.c_str(); }

	/* Output writes: MOLB_ERR_WRITE on failure when reporting, the step kWrite always. */
	int Write(std::string_view s);
	int CopyLine() { return Write(std::string_view(reader_.Data(), reader_.Length())); }
	int WriteLine(const char *szText);
	int WriteFormat(const char *szFormat, const char *a, const char *b);
	/* A line end first when the last line read had none, so that what follows stands
	 * on a line of its own. */
	int EndLastLine();

	/* After the copy loop: a read that stopped before end of file fails with code. */
	int CheckEnd(int32_t readErrorCode);
	/* The owner and mode the new file gets instead of the old file's (or, for a new file,
	 * of the process's default ones), for a file whose readers need them. An owner of -1
	 * keeps the creator's. */
	void SetOwnerMode(uid_t uid, gid_t gid, mode_t mode)
	{
		uid_ = uid;
		gid_ = gid;
		SetMode(mode);
	}
	/* The mode a new file gets instead of the one a plain create would give it. */
	void SetMode(mode_t mode)
	{
		mode_ = mode;
		ownerModeSet_ = true;
	}
	/* A file that another writer made at the path meanwhile is kept, never replaced: the
	 * commit then fails with MOLB_ERR_RENAME and Existed() tells. */
	void NoReplace() { noReplace_ = true; }
	bool Existed() const { return existed_; }
	/* Flush, fsync, owner, mode, close (MOLB_ERR_WRITE), rename (MOLB_ERR_RENAME),
	 * directory sync (MOLB_ERR_WRITE). */
	int Commit();
	/* Closes the input and reports fclose's result (for callers that wrote to it). */
	int CloseInput();

	/* A staged copy: the temporary with the owner and mode om chooses, taken before the
	 * first byte (ownerFirst) or after the sync. stream: written through Out() (else
	 * through Fd()); extraFlags adds open flags (O_NONBLOCK). May be called again after
	 * a failure. */
	int Create(const OwnerMode &om, bool ownerFirst, bool stream = true, int extraFlags = 0);
	/* flush (kFlush), fsync (kSync), the owner and mode unless set first (kOwner),
	 * with pSt the file's status as it will stand (kStat), close (kClose). */
	int Finish(struct stat *pSt = nullptr);
	/* RenameStaged (kRename, kDirSync). */
	int Rename();
	/* The temporary stays for the caller to move (or remove) once finished. */
	void Keep() { keep_ = true; }
	Step Failed() const { return failed_; }
	/* Closes and removes the temporary now unless it was renamed or kept; -1 with errno
	 * when it could not be removed. */
	int Discard();

private:
	int Fail(Step step);
	int MakeTemporary(uid_t owner, int extraFlags);
	int OpenOutput(bool stream);

	const char *path_;
	const char *tempName_;
	std::string temp_;
	FILE *in_ = nullptr;
	FILE *out_ = nullptr;
	int fd_ = -1;
	/* The temporary's flock, held up to the rename and beyond, until the object dies. */
	int lockFd_ = -1;
	struct stat st_ {};
	uid_t uid_ = static_cast<uid_t>(-1);
	gid_t gid_ = static_cast<gid_t>(-1);
	mode_t mode_ = 0600;
	bool ownerModeSet_ = false;
	bool ownerSet_ = false;
	bool opened_ = false;
	bool reporting_ = false;
	bool created_ = false;
	bool keep_ = false;
	bool renamed_ = false;
	bool noReplace_ = false;
	bool existed_ = false;
	Step failed_ = kNone;
	LineReader reader_;
};

} // namespace molb

#endif
