/* Private helpers of the schedule family: the crontab line read and written. */
#ifndef ZEPA_SCHEDULE_PRIVATE_H
#define ZEPA_SCHEDULE_PRIVATE_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <string_view>

#include "zepa_schedule.h"

namespace schedule {

inline constexpr char kCrontab[] = ZEPA_CRONTAB_FILE;
inline constexpr size_t kLineSize = 1024;

/* A command or key that can find its line and only its line: not blank, no line break
 * (a blank command's line is never found again, so each set would add one; a key with
 * "\n" spans two lines). */
inline bool IsKey(const char *sz)
{
	return sz[strspn(sz, " \t\v\f")] != '\0' && strpbrk(sz, "\r\n") == NULL;
}

/* The next blank-separated word of rest, taken off its front ("" at the end). */
std::string_view NextWord(std::string_view &rest);
/* The command of a crontab line as callers give it: "\%" read as '%' ("\\" stays, so that
 * EscapeCommand gives the line's text back byte for byte). szOut holds text.size() + 1
 * bytes; the length. */
size_t UnescapeCommand(std::string_view text, char *szOut);
/* A command as the key of its schedule's line. The line is a job line of root's (not a
 * comment, nor a variable such as "MAILTO=...", nor another user's) whose command is the
 * key, whole or followed by a blank and its arguments, as given or as cron runs it (a
 * '%' escaped or bare alike), so that lines written here and by hand are found alike and
 * "job set1" never finds the line of "job set10". Blanks around the key do not count. */
class CommandKey {
public:
	/* false with MOLB_ERR_NO_MEMORY when its copies cannot be made. */
	bool Init(const char *szCommand);
	/* 1 when the crontab line (its "\n" or not) is the key's, 0 when not, -1 with
	 * MOLB_ERR_NO_MEMORY. */
	int Holds(std::string_view line);

private:
	std::string raw_, unescaped_, buf_;
};
/* The first crontab line that is the key's, into line without its "\n": 1, 0 with
 * MOLB_ERR_NOT_FOUND when none is, or -1 with the error set. */
int FindLine(CommandKey &key, std::string &line);

} // namespace schedule

#endif
