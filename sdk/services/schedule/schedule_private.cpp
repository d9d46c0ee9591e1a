#include <stdio.h>

#include <algorithm>
#include <new>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "schedule_find_line"

namespace schedule {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f\n";

std::string_view Trimmed(std::string_view text)
{
	size_t first = text.find_first_not_of(kBlanks);
	if (first == std::string_view::npos)
		return {};
	return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

/* A job line in the system crontab's form (five time fields, or one "@" word, the user,
 * the command): its user, and in rest what follows the user field as it stands. false
 * for any other line. */
bool JobLine(std::string_view line, std::string_view &user, std::string_view &rest)
{
	size_t first = line.find_first_not_of(kBlanks);
	if (first == std::string_view::npos || line[first] == '#')
		return false;
	/* A variable: a name, then '=' (blanks around it allowed, as cron allows them). */
	size_t nameEnd = line.find_first_of("= \t\r\v\f\n", first);
	size_t after = nameEnd == std::string_view::npos ? nameEnd : line.find_first_not_of(kBlanks, nameEnd);
	if (after != std::string_view::npos && line[after] == '=')
		return false;
	rest = line.substr(first);
	const int fields = rest[0] == '@' ? 1 : 5;
	for (int i = 0; i < fields; i++)
		if (NextWord(rest).empty())
			return false;
	user = NextWord(rest);
	return !user.empty();
}

/* The command of a job line of root's; "" for any other line. */
std::string_view RootCommand(std::string_view line)
{
	std::string_view user, rest;
	if (!JobLine(line, user, rest) || user != "root")
		return {};
	return Trimmed(rest);
}

/* kWhole when the command is the key, kArguments when it is the key followed by a blank
 * and its arguments, else 0. */
int IsCommand(std::string_view command, std::string_view key)
{
	if (key.empty() || !command.starts_with(key))
		return 0;
	if (command.size() == key.size())
		return CommandKey::kWhole;
	return kBlanks.find(command[key.size()]) != std::string_view::npos ? CommandKey::kArguments : 0;
}

/* The command as cron runs it: "\%" as '%'. */
bool Unescaped(std::string_view text, std::string &out)
{
	try {
		out.resize(text.size() + 1);
	} catch (const std::bad_alloc &) {
		return false;
	}
	out.resize(UnescapeCommand(text, out.data()));
	return true;
}

} // namespace

size_t CronCommandLength(std::string_view line)
{
	std::string_view user, rest;
	if (!JobLine(line, user, rest) || rest.empty())
		return 0;
	if (rest.back() == '\n')
		rest.remove_suffix(1);
	/* the blank that ends the user field is no part of the command; a second one is */
	return rest.empty() ? 0 : rest.size() - 1;
}

std::string_view NextWord(std::string_view &rest)
{
	size_t start = rest.find_first_not_of(kBlanks);
	if (start == std::string_view::npos) {
		rest = {};
		return {};
	}
	rest.remove_prefix(start);
	std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
	rest.remove_prefix(word.size());
	return word;
}

bool CommandKey::Init(const char *szCommand)
{
	try {
		raw_.assign(Trimmed(szCommand));
		if (Unescaped(szCommand, buf_)) {
			unescaped_.assign(Trimmed(buf_));
			return true;
		}
	} catch (const std::bad_alloc &) {
	}
	MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
	return false;
}

int CommandKey::Holds(std::string_view line)
{
	std::string_view command = RootCommand(line);
	if (command.empty())
		return 0;
	int raw = IsCommand(command, raw_);
	if (raw == kWhole)
		return raw;
	if (!Unescaped(command, buf_)) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	return std::max(raw, IsCommand(Trimmed(buf_), unescaped_));
}

int LinePick::Feed(std::string_view line)
{
	const long number = fed_++;
	if (Final())
		return 0;
	int grade = key_.Holds(line);
	if (grade <= grade_)
		return grade < 0 ? -1 : 0;
	grade_ = grade;
	picked_ = number;
	return 1;
}

int FindLine(CommandKey &key, std::string &line)
{
	/* A FIFO at the path would hold the reader for ever. */
	molb::FilePtr file(molb::OpenToRead(kCrontab));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	LinePick pick(key);
	while (!pick.Final() && reader.Next(file.get())) {
		std::string_view view = reader.View();
		if (!view.empty() && view.back() == '\n')
			view.remove_suffix(1);
		int picked = pick.Feed(view);
		if (picked < 0)
			return -1;
		if (picked == 0)
			continue;
		try {
			line.assign(view);
		} catch (const std::bad_alloc &) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return -1;
		}
	}
	/* A read cut short may have hidden the line of the key whole. */
	if (!pick.Final() && reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	if (pick.Picked() >= 0)
		return 1;
	MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
	return 0;
}

} // namespace schedule

#pragma pop_macro("MOLB_SOURCE")

namespace schedule {

size_t UnescapeCommand(std::string_view text, char *szOut)
{
	size_t cb = 0;
	for (size_t i = 0; i < text.size(); i++) {
		/* Only "\%" loses its backslash: "\\" stays a pair, so that the '%' after it is
		 * bare again and is escaped again on the next write. */
		if (text[i] == '\\' && i + 1 < text.size()) {
			if (text[i + 1] != '%')
				szOut[cb++] = text[i];
			szOut[cb++] = text[++i];
			continue;
		}
		szOut[cb++] = text[i];
	}
	szOut[cb] = '\0';
	return cb;
}

} // namespace schedule
