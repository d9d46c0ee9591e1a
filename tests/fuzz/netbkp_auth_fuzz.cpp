// The "auth users" line of an rsync conf from arbitrary bytes: the first byte picks the
// operation and the names, the rest is the conf. A change either leaves the file as it
// was or changes only that line, which then fits its buffer and lists at least one name
// (the module never turns anonymous), the new name among them.
#include <stdint.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"
#include "zepa_netbkp.h"

namespace {

const char kConf[] = "/etc/rsyncd.conf";

// The lines without their ends: a last line without one gets it when a line is
// appended after it.
std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(pos, end - pos));
		pos = end + 1;
	}
	return lines;
}

// The names of a rebuilt line, split at commas.
std::vector<std::string> Names(const std::string &line)
{
	std::vector<std::string> names;
	std::string value = line.substr(strlen("auth users = "));
	size_t pos = 0;
	for (;;) {
		size_t comma = value.find(',', pos);
		names.push_back(value.substr(pos, comma - pos));
		if (comma == std::string::npos)
			return names;
		pos = comma + 1;
	}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	static const char *const kNames[] = {"root", "rsync", "RSYNC", "abcdefghijklmn"};
	int op = data[0] % 3 + 1;
	const char *szOld = kNames[(data[0] >> 2) & 3];
	const char *szNew = kNames[(data[0] >> 4) & 3];
	std::string before(reinterpret_cast<const char *>(data) + 1, size - 1);
	fuzz::Lay(kConf, before);
	int rc = NetBackupSetAuthUser(op == 1 ? nullptr : szOld, op == 3 ? nullptr : szNew, op);
	std::string after = fuzz::Read(kConf);
	fuzz::Check(rc == 0 || rc == -1, "result");
	fuzz::Check(rc == 0 || after == before, "a failed change wrote the file");
	if (after == before)
		return 0;

	std::vector<std::string> was = Lines(before), now = Lines(after);
	if (now == was)
		return 0; // the same line written again, now with its end
	size_t at = 0;
	while (at < was.size() && at < now.size() && was[at] == now[at])
		at++;
	fuzz::Check(at < now.size() && now[at].rfind("auth users = ", 0) == 0, "another line changed");
	bool appended = now.size() == was.size() + 1;
	fuzz::Check(appended || now.size() == was.size(), "lines added or lost");
	for (size_t i = at + 1; i < now.size(); i++)
		fuzz::Check(now[i] == was[appended ? i - 1 : i], "another line changed");
	const std::string &line = now[at];
	fuzz::Check(line.size() <= 127, "the line is longer than its buffer");
	std::vector<std::string> names = Names(line);
	bool listed = false;
	for (const std::string &name : names) {
		fuzz::Check(!name.empty() && name.find_first_of(" \t") == std::string::npos,
		            "an empty or blank name");
		listed |= strcasecmp(name.c_str(), szNew) == 0;
	}
	fuzz::Check(op == 3 || listed, "the new name is not listed");
	return 0;
}
