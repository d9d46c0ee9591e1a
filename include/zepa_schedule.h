/* Schedules of the system crontab "/etc/crontab": one line per command, found by the
 * command text, written as "minute hours * * weekdays root command". After a change the
 * cron daemon (pid in "/var/run/crond.pid") is told to reload.
 * Cron cuts a command at a bare '%' and reads "\%" as '%' and "\\" as '\'. A command is
 * given as cron reads it, but that a bare '%' is one of the command: the line holds it as
 * "\%", and a command read back has "\%" as '%', so that setting what was read writes the
 * same line. A command as a key finds the first job line of root's whose command it is,
 * whole or followed by a blank and its arguments, as given or as cron runs it (a '%' of
 * it matches one escaped or bare, as written by hand); variables, comments, other users'
 * lines and commands that merely begin with it are never its line. */
#ifndef ZEPA_SCHEDULE_H
#define ZEPA_SCHEDULE_H

#include <stdint.h>

#define ZEPA_CRONTAB_FILE "/etc/crontab"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
	int32_t weekdayMask; /* bit d: runs on weekday d (0 Sunday .. 6 Saturday); 0x7f daily */
	int32_t startHour; /* 0 to 23 */
	int32_t hourInterval; /* 0 to 23; 0 once a day */
	int32_t endHour; /* 0 to 23, not below startHour */
	int32_t minute; /* 0 to 59 */
	int32_t runsPerDay; /* filled by ZEPAScheduleGet */
	char szCommand[1024]; /* the command, and the key that finds its line */
} ZEPASCHEDULE, *PZEPASCHEDULE;

/* Reads the schedule of the command's line: 1 with the record filled (the whole command,
 * arguments included), 0 with MOLB_ERR_NOT_FOUND when it has none, -1 on error (the
 * record is then left as it was). */
int ZEPAScheduleGet(const char *szCommand, PZEPASCHEDULE pSchedule);
/* Writes the record's line, its command escaped, in place of its command's line, or
 * appends it.
 * An invalid record, an empty command or one with a line break, and a line longer than
 * 1023 characters, are refused with MOLB_ERR_BAD_PARAM and nothing written. 0, or -1. */
int ZEPAScheduleSet(PZEPASCHEDULE pSchedule);
/* Deletes the command's line; 0 also when it has none, or -1. */
int ZEPAScheduleRemove(const char *szCommand);
/* Replaces the key's line (the key a command, its line found as the schedules find it)
 * by szLine (NULL: deletes it), appending szLine when it has none, then
 * signals the daemon. An empty key and a key or
 * line with a line break are refused with MOLB_ERR_BAD_PARAM. 0, or -1. */
int ZEPACrontabUpdate(const char *szKey, const char *szLine);

#ifdef __cplusplus
}
#endif

#endif
