// Line files from arbitrary bytes: the first byte picks the find flags, the first line
// the key, the rest is the file. Every function must agree with a plain model built on
// the line-find rule, and leave nothing beside the file.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"
#include "molb_error.h"
#include "molb_file.h"

namespace {

// The file lies alone in this directory, so CheckAlone can count it as the only entry.
const char kDir[] = "/tmp/linefuzz";
const char kPath[] = "/tmp/linefuzz/f";

// Each line keeps its '\n', and a last piece without one is kept too, so Join gives the text back
// exactly: "a\nb" gives "a\n" and "b". An empty text gives no lines.
std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		end = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(pos, end - pos));
		pos = end;
	}
	return lines;
}

// Under the ignore-case flag only ASCII texts are checked, because the model upper-cases byte by
// byte.
bool IsAscii(std::string_view s)
{
	for (unsigned char c : s)
		if (c >= 0x80)
			return false;
	return true;
}

std::string AsciiUpper(std::string_view s)
{
	std::string u(s);
	for (char &c : u)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	return u;
}

// Comment lines never match. Prefix wins over suffix when both flags are set, and a suffix is
// compared before the first '\n': "abc\n" with key "bc" has end 3, so bytes 1 and 2 match. An
// empty key matches any non-comment line.
bool Model(std::string_view line, std::string_view key, int32_t flags)
{
	if (!line.empty() && (line[0] == '#' || line[0] == ';'))
		return false;
	if (flags & OP_FIND_PREFIX)
		return line.substr(0, key.size()) == key;
	if (flags & OP_FIND_SUFFIX) {
		size_t end = line.find('\n');
		if (end == std::string_view::npos)
			end = line.size();
		return key.size() <= end && line.substr(end - key.size(), key.size()) == key;
	}
	return line.find(key) != std::string_view::npos;
}

/* The line the functions pick: first or last match (by number from 0), or none. */
std::optional<size_t> Pick(const std::vector<std::string> &lines, const char *key, int32_t flags)
{
	// The pick uses the library's own match, so ignore-case on non-ASCII text still gets a pick,
	// which the file checks below are held to.
	std::optional<size_t> found;
	for (size_t i = 0; i < lines.size(); i++) {
		if (MOLBFileLineMatch(lines[i].c_str(), key, flags) == 1) {
			found = i;
			if (!(flags & OP_FIND_LAST))
				break;
		}
	}
	return found;
}

std::string Join(const std::vector<std::string> &lines)
{
	std::string text;
	for (const std::string &l : lines)
		text += l;
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	mkdir(kDir, 0755);
	// Bits 0 to 4 pick the flags, and bit 5 picks the keyed add further down.
	const uint8_t sel = data[0];
	int32_t flags = 0;
	if (sel & 1) flags |= OP_FIND_LAST;
	if (sel & 2) flags |= OP_FIND_PREFIX;
	if (sel & 4) flags |= OP_FIND_SUFFIX;
	if (sel & 8) flags |= OP_FIND_NOCASE;
	if (sel & 16) flags |= OP_ADD_AFTER;
	std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
	size_t nl = rest.find('\n');
	std::string key = nl == std::string::npos ? std::string() : rest.substr(0, nl);
	key.resize(strlen(key.c_str()));
	if (key.size() > 64)
		key.resize(64);
	// Without a line end the key stays empty and the whole rest is the file.
	const std::string body = nl == std::string::npos ? rest : rest.substr(nl + 1);
	const std::vector<std::string> lines = Lines(body);

	// The find rule itself, against the model (ASCII texts only under the ignore-case flag).
	for (const std::string &line : lines) {
		int32_t got = MOLBFileLineMatch(line.c_str(), key.c_str(), flags);
		std::string_view text(line.c_str());
		if (!(flags & OP_FIND_NOCASE))
			fuzz::Check(got == Model(text, key, flags), "line match differs from the model");
		else if (IsAscii(text) && IsAscii(key))
			fuzz::Check(got == Model(AsciiUpper(text), AsciiUpper(key), flags), "ignore-case match differs");
	}
	const std::optional<size_t> pick = Pick(lines, key.c_str(), flags);

	fuzz::Lay(kPath, body);
	char buf[128];
	int32_t got = MOLBFileGetLine(kPath, key.c_str(), buf, sizeof buf, flags);
	if (!pick) {
		fuzz::Check(got == 0, "get found a line the model does not");
	} else {
		std::string want(lines[*pick].c_str());
		if (!want.empty() && want.back() == '\n')
			want.pop_back();
		// The line without its '\n', plus a NUL, must fit in 128 bytes: a 127-byte line fits, and
		// a 128-byte one gives -1 with MOLB_ERR_BUFFER_SMALL.
		if (want.size() + 1 <= sizeof buf)
			fuzz::Check(got == (int32_t)want.size() + 1 && want == buf, "get returned another line");
		else
			fuzz::Check(got == -1 && MOLBErrorGet() == MOLB_ERR_BUFFER_SMALL, "long line not refused");
	}

	// The picked line becomes "NEW\n" and the call returns 1; with no pick it returns 0 and the
	// file stays as it was.
	fuzz::Check(MOLBFileSetLine(kPath, key.c_str(), "NEW", flags) == (pick ? 1 : 0), "set result");
	{
		std::vector<std::string> want = lines;
		if (pick)
			want[*pick] = "NEW\n";
		fuzz::Check(fuzz::Read(kPath) == Join(want), "set wrote another file");
		fuzz::CheckAlone(kDir);
	}

	fuzz::Lay(kPath, body);
	// A NULL value deletes the picked line.
	fuzz::Check(MOLBFileSetLine(kPath, key.c_str(), NULL, flags) == (pick ? 1 : 0), "delete result");
	{
		std::vector<std::string> want = lines;
		if (pick)
			want.erase(want.begin() + static_cast<long>(*pick));
		fuzz::Check(fuzz::Read(kPath) == Join(want), "delete wrote another file");
		fuzz::CheckAlone(kDir);
	}

	fuzz::Lay(kPath, body);
	const bool keyed = (sel & 32) != 0;
	// A keyed add goes before the picked line, or after it with OP_ADD_AFTER, and adds nothing
	// when no line matches. An unkeyed add goes at the front, or at the end with OP_ADD_AFTER.
	int32_t added = MOLBFileAddLine(kPath, keyed ? key.c_str() : NULL, "ADD", flags);
	{
		std::vector<std::string> want = lines;
		size_t at = 0;
		bool add = true;
		if (keyed) {
			add = pick.has_value();
			at = add ? *pick + ((flags & OP_ADD_AFTER) ? 1 : 0) : 0;
		} else if (flags & OP_ADD_AFTER) {
			at = want.size();
		}
		if (add) {
			// Adding at the end first ends an unterminated last line: "a" with an unkeyed add
			// after gives "a\nADD\n".
			if (at == want.size() && !want.empty() && want.back().back() != '\n')
				want.back() += "\n";
			want.insert(want.begin() + static_cast<long>(at), "ADD\n");
		}
		fuzz::Check(added == (add ? 1 : 0), "add result");
		fuzz::Check(fuzz::Read(kPath) == Join(want), "add wrote another file");
		fuzz::CheckAlone(kDir);
	}

	// The key can hold no '\n', so matching each line alone finds the same hits as matching the
	// whole text. Hits are taken left to right without overlap: "aaa" with key "aa" gives "Ra" and
	// a count of 1.
	if (!key.empty()) {
		fuzz::Lay(kPath, body);
		std::string want;
		int32_t count = 0;
		for (const std::string &line : lines) {
			size_t pos = 0, hit;
			while ((hit = line.find(key, pos)) != std::string::npos) {
				want += line.substr(pos, hit - pos) + "R";
				pos = hit + key.size();
				count++;
			}
			want += line.substr(pos);
		}
		fuzz::Check(MOLBFileReplaceSubStr(kPath, key.c_str(), "R") == count, "replace count");
		fuzz::Check(fuzz::Read(kPath) == (count ? want : body), "replace wrote another file");
		fuzz::CheckAlone(kDir);
	}
	unlink(kPath);
	return 0;
}
