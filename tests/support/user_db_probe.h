// Reading the user index files back in tests: records through the wrapper, whole files
// through Berkeley DB's own db5.3_dump.
#ifndef ZEPA_USER_DB_PROBE_H
#define ZEPA_USER_DB_PROBE_H

#include <stdio.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "byte_order.h"
#include "molb_unicode.h"
#include "zepa_bdb.h"
#include "zepa_user_db.h"

namespace testkit::users {

inline const char *const kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844",
                                         ".uid.0844"};

// The record under a key given without its NUL (the NUL is added), as text without its
// NUL; nullopt when there is none.
inline std::optional<std::string> Record(ZEPABDB *pFile, const std::string &key, bool withNul = true)
{
	void *data = nullptr;
	int size = 0;
	if (ZEPABDbGet(pFile, key.c_str(), static_cast<int>(key.size()) + (withNul ? 1 : 0), &data, &size) != 0)
		return std::nullopt;
	std::string text(static_cast<char *>(data), size);
	ZEPABDbFree(data);
	if (!text.empty() && text.back() == '\0')
		text.pop_back();
	return text;
}

// A 4-byte meta value (least significant byte first).
inline std::optional<int32_t> MetaInt(ZEPABDB *pFile, const char *szKey, int cbKey)
{
	void *data = nullptr;
	int size = 0;
	if (ZEPABDbGet(pFile, szKey, cbKey, &data, &size) != 0 || size != 4) {
		ZEPABDbFree(data);
		return std::nullopt;
	}
	int32_t v = static_cast<int32_t>(molb::GetLE32(data));
	ZEPABDbFree(data);
	return v;
}

inline std::string UpperKey(const std::string &name)
{
	char key[ZEPA_USER_KEY_SIZE];
	MOLBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key);
	return key;
}

// db5.3_dump -p of a file: its records as "key\nvalue\n" pairs in key order (each line
// with the dump's leading blank removed), or "<failed>".
inline std::string BdbDump(const std::string &path)
{
	FILE *p = popen(("db5.3_dump -p '" + path + "' 2>/dev/null").c_str(), "r");
	if (p == nullptr)
		return "<failed>";
	std::string out;
	char line[8192];
	bool data = false;
	while (fgets(line, sizeof line, p)) {
		std::string l(line);
		if (l == "HEADER=END\n") {
			data = true;
			continue;
		}
		if (l == "DATA=END\n")
			break;
		if (data && !l.empty() && l[0] == ' ')
			out += l.substr(1);
	}
	return pclose(p) == 0 ? out : "<failed>";
}

inline bool IndexFilesExist(const std::string &base)
{
	struct stat st;
	for (const char *suffix : kSuffixes) {
		if (lstat((base + suffix).c_str(), &st) == 0)
			return true;
	}
	return false;
}

} // namespace testkit::users

#endif
