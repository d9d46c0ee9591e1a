/* Private helpers of the file family: the line-find rule of the line functions. */
#ifndef MOLB_FILE_LINE_FIND_H
#define MOLB_FILE_LINE_FIND_H

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string_view>

#include "holders.h"

namespace molb {

/* A key and its find flags, ready to test line after line. With OP_FIND_NOCASE the key
 * is upper-cased once, and each line into a buffer sized by its own upper-cased length,
 * so a text that grows when upper-cased is compared whole. */
class LineFinder {
public:
	/* -1 with MOLB_ERR_NO_MEMORY when the key's copy cannot be made. */
	int Init(const char *szKey, int32_t flags);
	/* 1 when the line matches, 0 when not (also for a line that cannot be upper-cased),
	 * -1 with MOLB_ERR_NO_MEMORY when its copy cannot be made. */
	int Match(const char *szLine);

private:
	/* The upper-cased text in buf, sized to fit: 1, 0 (not convertible), -1 (memory). */
	static int Upper(const char *sz, MallocPtr<char> &buf, size_t &cap);

	std::string_view key_;
	int32_t flags_ = 0;
	bool never_ = false;
	MallocPtr<char> keyBuf_;
	size_t keyCap_ = 0;
	MallocPtr<char> lineBuf_;
	size_t lineCap_ = 0;
};

} // namespace molb

#endif
