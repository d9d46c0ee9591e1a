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

/* A command or key that can find its line and only its line: not empty, no line break
 * (an empty key matches every line, one with "\n" spans two). */
inline bool IsKey(const char *sz)
{
	return sz[0] != '\0' && strpbrk(sz, "\r\n") == NULL;
}

/* The command of a crontab line as callers give it: "\%" read as '%' ("\\" stays, so that
 * EscapeCommand gives the line's text back byte for byte). szOut holds text.size() + 1
 * bytes; the length. */
size_t UnescapeCommand(std::string_view text, char *szOut);
/* The first crontab line (no comment) that holds the command as given, or as cron runs
 * it, into line without its "\n": a '%' of the command matches one escaped or bare, so
 * that lines written here and by hand are found alike. The line's text is then the key
 * that finds it for the line functions. 1, 0 with MOLB_ERR_NOT_FOUND when none does, or -1 with the
 * error set. */
int FindLine(const char *szCommand, std::string &line);

} // namespace schedule

#endif
