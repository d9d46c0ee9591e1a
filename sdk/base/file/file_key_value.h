/* Private helpers of the file family: the syntax of a key=value line. */
#ifndef MOLB_FILE_KEY_VALUE_H
#define MOLB_FILE_KEY_VALUE_H

#include <string.h>

#include <string_view>

#include "string_trim.h"

namespace molb {

struct KeyValueLine {
	/* The line's own text up to the '=' that ends its key part (leading '=' kept),
	 * or the whole line without its line end when it has no such '='. */
	std::string_view keyText;
	std::string_view key; /* the key part, trimmed */
	size_t keyEnd;        /* offset of the '=' that ends the key part, or npos */
	bool hasValue;
	std::string_view value; /* trimmed */
};

/* False for a comment line and a line without any key part. The key part is the
 * first non-empty field between '=' characters; the value is what follows its '='
 * up to the line end, and a line that ends right there has none. */
inline bool ParseKeyValueLine(std::string_view line, KeyValueLine &kv)
{
	if (!line.empty() && (line[0] == '#' || line[0] == ';'))
		return false;
	size_t start = line.find_first_not_of('=');
	if (start == std::string_view::npos)
		return false;
	kv.keyEnd = line.find('=', start);
	kv.hasValue = false;
	kv.value = {};
	if (kv.keyEnd == std::string_view::npos) {
		kv.keyText = line.substr(0, line.find('\n'));
		kv.key = TrimSpaceView(line.substr(start));
		return true;
	}
	kv.keyText = line.substr(0, kv.keyEnd);
	kv.key = TrimSpaceView(line.substr(start, kv.keyEnd - start));
	std::string_view rest = line.substr(kv.keyEnd + 1);
	rest = rest.substr(0, rest.find('\n'));
	if (!rest.empty()) {
		kv.hasValue = true;
		kv.value = TrimSpaceView(rest);
	}
	return true;
}

/* A key that a reader would find again once written: not empty, no '=' or line
 * break, not a comment, and unchanged by trimming. */
inline bool IsWritableKey(const char *szKey)
{
	std::string_view key(szKey);
	return !key.empty() && key.find_first_of("=\r\n") == std::string_view::npos &&
	       key[0] != '#' && key[0] != ';' && TrimSpaceView(key) == key;
}

} // namespace molb

#endif
