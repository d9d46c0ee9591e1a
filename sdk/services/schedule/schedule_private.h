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

/* The command as the crontab holds it. Cron cuts a command at a bare '%' (its rest going
 * to the command's input) and reads "\%" as '%' and "\\" as '\': every bare '%' gets its
 * backslash, so that the command runs with it; a "\%" stays as the caller escaped it.
 * false when memory is short. */
bool EscapeCommand(std::string_view command, std::string &out);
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

/* The crontab's one way to change: a new copy renamed over it (never a write in place,
 * which a kill could leave without its last line end, and cron then ignores the whole
 * file). The first line that holds key (none: NULL) is replaced by szLine, or deleted
 * when szLine is NULL; with no such line szLine is appended. The copy always ends with
 * a line end, also where the old file lacked its last one. 1 written, 0 with
 * MOLB_ERR_NOT_FOUND for a delete that found nothing (nothing written), or -1 with the
 * error set. */
int RewriteCrontab(const char *szKey, const char *szLine);

/* Reads a crontab line into *pOut: 1, or -1 (logged under ZEPAScheduleGet) with *pOut
 * left as it was. */
int ParseLine(const char *szLine, ZEPASCHEDULE *pOut);

/* The record's line into szBuf, its command escaped: its length, or -1 when it does not
 * fit cbBuf with its NUL or memory is short. The record must be valid. */
int FormatLine(const ZEPASCHEDULE *pSchedule, char *szBuf, size_t cbBuf);

} // namespace schedule

#endif
