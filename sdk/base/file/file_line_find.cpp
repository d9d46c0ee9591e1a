/*
 * LineFinder keeps a key and its flags. Init stores the key and, under OP_FIND_NOCASE, upper-cases
 * it into a buffer of its own. Match skips comment lines, upper-cases each line into a reused
 * buffer when the flag is set, and tests the line as a prefix, a suffix or a substring. Upper
 * grows a buffer in at most two passes.
 */
#include "file_line_find.h"

#include <string.h>

#include "error_state.h"
#include "fault_sim.h"
#include "molb_file.h"
#include "molb_unicode.h"

namespace molb {

namespace {

// A prefix test takes precedence over a suffix test, and both over a plain substring test.
bool MatchText(std::string_view line, std::string_view key, int32_t flags)
{
	if (flags & OP_FIND_PREFIX)
		return line.starts_with(key);
	if (flags & OP_FIND_SUFFIX) {
		size_t end = line.find('\n');
		if (end == std::string_view::npos)
			end = line.size();
		// The suffix is checked before the first line end, so the key "on" matches "turn on\n";
		// the size check guards the subtraction.
		return key.size() <= end && line.substr(end - key.size(), key.size()) == key;
	}
	return line.find(key) != std::string_view::npos;
}

} // namespace

int LineFinder::Upper(const char *sz, MallocPtr<char> &buf, size_t &cap)
{
	/* Three bytes per byte hold nearly every text; a longer result is measured first. */
	size_t want = 3 * strlen(sz) + 1;
	// The first pass allows 3 bytes per input byte. If the result needs more, n gives its length
	// and the second pass grows the buffer to n+1 bytes.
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
		// Success needs n below cap, which leaves room for the terminator.
		if (static_cast<size_t>(n) < cap)
			return 1;
		want = static_cast<size_t>(n) + 1;
	}
	return 0;
}

int LineFinder::Init(const char *szKey, int32_t flags)
{
	flags_ = flags;
	// key_ views the caller's szKey without copying it, so that string must outlive the finder's
	// use.
	key_ = szKey;
	never_ = false;
	if (flags & OP_FIND_NOCASE) {
		int rc = Upper(szKey, keyBuf_, keyCap_);
		if (rc < 0)
			return -1;
		// A key that cannot be upper-cased matches no line: never_ makes Match return 0.
		never_ = rc == 0;
		if (!never_)
			key_ = keyBuf_.get();
	}
	return 0;
}

int LineFinder::Match(const char *szLine)
{
	// Lines that start with '#' or ';' are comments and never match.
	if (szLine[0] == '#' || szLine[0] == ';' || never_)
		return 0;
	if (!(flags_ & OP_FIND_NOCASE))
		return MatchText(szLine, key_, flags_) ? 1 : 0;
	int rc = Upper(szLine, lineBuf_, lineCap_);
	if (rc <= 0)
		return rc;
	return MatchText(lineBuf_.get(), key_, flags_) ? 1 : 0;
}

} // namespace molb
