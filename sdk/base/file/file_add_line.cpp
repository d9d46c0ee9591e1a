#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "error_state.h"
#include "fault_sim.h"
#include "file_line_find.h"
#include "file_rewrite.h"
#include "file_txn.h"
#include "molb_file.h"

namespace {

int WriteAllAt(int fd, const char *data, size_t n, off_t &offset)
{
	while (n > 0) {
		ssize_t done = pwrite(fd, data, n, offset);
		if (done < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		data += done;
		n -= static_cast<size_t>(done);
		offset += done;
	}
	return 0;
}

/* Appends in place. The line goes out with its line end (and the one the file lacked)
 * in one write, so that a kill leaves the file without it or with it whole; a failed
 * append is cut off again. */
int32_t AppendInPlace(molb::FileRewrite &rw, const char *szLine)
{
	int fd = fileno(rw.In());
	const off_t size = rw.Stat().st_size;
	char last = '\n';
	if (size > 0 && pread(fd, &last, 1, size - 1) != 1) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	std::string text;
	try {
		text.reserve(strlen(szLine) + 2);
		if (last != '\n')
			text += '\n';
		text += szLine;
		text += '\n';
	} catch (const std::bad_alloc &) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	off_t offset = size;
	if (WriteAllAt(fd, text.data(), text.size(), offset) != 0 || MOLB_FAULT(MOLB_FAULT_FSYNC) ||
	    fsync(fd) != 0) {
		int savedErrno = errno;
		if (ftruncate(fd, size) == 0)
			fsync(fd);
		errno = savedErrno;
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	if (rw.CloseInput() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 1;
}

} // namespace

int32_t MOLBFileAddLine(const char *szPath, const char *szKey, const char *szLine, int32_t flags)
{
	if (szPath == NULL || szLine == NULL || flags < 0 || molb::HasLineBreak(szLine)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileRewrite rw(szPath);
	if (rw.Open("r+", molb::FileRewrite::kMissingCreates) != 0)
		return -1;
	if (rw.Created()) {
		if (rw.Begin() != 0 || rw.WriteLine(szLine) != 0 || rw.Commit() != 0)
			return -1;
		return 1;
	}
	/* Where the new line goes, counting lines from 1: without a key, first, or last with
	 * OP_ADD_AFTER. */
	int64_t position = 1;
	if (szKey == NULL && (flags & OP_ADD_AFTER)) {
		/* Inside a change of several files the kept copy is a link to this very file:
		 * the file is replaced, never written. */
		if (!molb::FileTxnActive())
			return AppendInPlace(rw, szLine);
		position = INT64_MAX;
	} else if (szKey != NULL) {
		molb::LineFinder finder;
		if (finder.Init(szKey, flags) != 0)
			return -1;
		position = 0;
		for (int64_t lineNo = 1; rw.NextLine(); lineNo++) {
			int match = finder.Match(rw.Line().Text());
			if (match < 0)
				return -1;
			if (match == 1) {
				position = (flags & OP_ADD_AFTER) ? lineNo + 1 : lineNo;
				if (!(flags & OP_FIND_LAST))
					break;
			}
		}
		if (rw.CheckEnd(MOLB_ERR_READ) != 0)
			return -1;
		if (position == 0) {
			MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
			return 0;
		}
	}

	if (rw.Begin() != 0)
		return -1;
	int64_t lineNo = 1;
	for (; rw.NextLine(); lineNo++) {
		if ((lineNo == position && rw.WriteLine(szLine) != 0) || rw.CopyLine() != 0)
			return -1;
	}
	if (position >= lineNo && (rw.EndLastLine() != 0 || rw.WriteLine(szLine) != 0))
		return -1;
	if (rw.CheckEnd(MOLB_ERR_READ) != 0 || rw.Commit() != 0)
		return -1;
	return 1;
}
