/* Private helpers of the file family: line reading, the atomic rewrite of a text file
 * through a "%s.XXXXXX" temporary, and the direct creation of a missing file. */
#ifndef MOLB_FILE_REWRITE_H
#define MOLB_FILE_REWRITE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string_view>

namespace molb {

struct FileCloser {
	void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

/* fflush and fsync; -1 with errno on failure, no code set. */
int SyncStream(FILE *f);
/* fclose, f becoming NULL either way; -1 with errno on failure, no code set. */
int CloseStream(FILE *&f);

/* fwrite of n bytes; 0x0B00 on a short write. */
int WriteStream(FILE *f, const void *data, size_t n);
/* Two strings through a caller's format ("%s=%s\n" and the like); 0x0B00 on failure. */
int WriteStreamFormat(FILE *f, const char *szFormat, const char *a, const char *b);

/* The text and a line end; 0x0B00 on failure. */
int WriteStreamLine(FILE *f, const char *szText);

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
 * was decided is 0x0A00, not "not found"; a result above limit is 0x0100; none is 0
 * with 0x2000. */
int32_t SearchResult(int64_t result, bool decided, const LineReader &reader, int64_t limit);

/* Replaces a file by a new copy written beside it and renamed over it, so that a
 * reader sees the whole old file or the whole new one. The file keeps its owner, group
 * and mode. Until Commit() succeeds the file is never touched, and on every failure
 * (and when the object dies uncommitted) the temporary is removed. Failures set the
 * error state; the code of a read error depends on the caller (CheckEnd). */
class FileRewrite {
public:
	static constexpr int kMissing = 1;

	explicit FileRewrite(const char *szPath) : path_(szPath) {}
	~FileRewrite();
	FileRewrite(const FileRewrite &) = delete;
	FileRewrite &operator=(const FileRewrite &) = delete;

	/* Opens the input (0x0900), fstats it (0x2700) and refuses a directory (0x0900).
	 * With missingOk a file that does not exist gives kMissing and sets no code. */
	int Open(const char *szMode = "r", bool missingOk = false);
	/* Makes the temporary (0x0900) and rewinds the input for the copy. */
	int Begin();

	bool NextLine() { return reader_.Next(in_); }
	LineReader &Line() { return reader_; }
	FILE *In() const { return in_; }
	FILE *Out() const { return out_; }
	const struct stat &Stat() const { return st_; }
	const char *Path() const { return path_; }

	/* Output writes; 0x0B00 on failure. */
	int Write(std::string_view s) { return WriteStream(out_, s.data(), s.size()); }
	int CopyLine() { return WriteStream(out_, reader_.Data(), reader_.Length()); }
	int WriteLine(const char *szText) { return WriteStreamLine(out_, szText); }
	int WriteFormat(const char *szFormat, const char *a, const char *b)
	{
		return WriteStreamFormat(out_, szFormat, a, b);
	}
	/* A line end first when the last line read had none, so that what follows stands
	 * on a line of its own. */
	int EndLastLine();

	/* After the copy loop: a read that stopped before end of file fails with code. */
	int CheckEnd(int32_t readErrorCode);
	/* Flush, fsync, owner, mode, close (0x0B00), rename (0x2800). */
	int Commit();
	/* Closes the input and reports fclose's result (for callers that wrote to it). */
	int CloseInput();

private:
	const char *path_;
	FILE *in_ = nullptr;
	FILE *out_ = nullptr;
	char temp_[4096] = {};
	bool committed_ = false;
	struct stat st_ {};
	LineReader reader_;
};

/* Writes a file that does not exist yet, directly; on failure the half-made file is
 * removed again, leaving the path as it was. */
class NewFile {
public:
	explicit NewFile(const char *szPath) : path_(szPath) {}
	~NewFile();
	NewFile(const NewFile &) = delete;
	NewFile &operator=(const NewFile &) = delete;

	int Open(); /* 0x0900 */
	FILE *Out() const { return out_; }
	int Write(std::string_view s) { return WriteStream(out_, s.data(), s.size()); }
	int WriteLine(const char *szText) { return WriteStreamLine(out_, szText); }
	int WriteFormat(const char *szFormat, const char *a, const char *b)
	{
		return WriteStreamFormat(out_, szFormat, a, b);
	}
	int Commit(); /* flush, fsync, close: 0x0B00 */

private:
	const char *path_;
	FILE *out_ = nullptr;
	bool created_ = false;
	bool committed_ = false;
};

} // namespace molb

#endif
