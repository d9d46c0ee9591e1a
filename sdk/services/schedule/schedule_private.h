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
/* Seconds a change waits for the crontab's lock. */
inline constexpr int kLockWait = 10;

/* A command or key that can find its line and only its line: not blank, no line break
 * (a blank command's line is never found again, so each set would add one; a key with
 * "\n" spans two lines). */
inline bool IsKey(const char *sz)
{
	return sz[strspn(sz, " \t\v\f")] != '\0' && strpbrk(sz, "\r\n") == NULL;
}

/* The longest command cron reads, counted as the line holds it ("\%" as two bytes):
 * from the byte after the one blank that ends the user field up to the line end, blanks
 * at either end included. A longer one makes cron ignore the whole crontab, every other
 * job with it. */
inline constexpr size_t kCronCommandMax = 998;
/* The length of a job line's command as cron counts it (see kCronCommandMax); 0 for a
 * line that is no job line (blank, comment, variable). */
size_t CronCommandLength(std::string_view line);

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
 * "job set1" never finds the line of "job set10". Blanks around the key do not count.
 * The key's line is the first whose command is the key whole, else the first with
 * arguments: "job set1" above it never takes the line of "job". */
class CommandKey {
public:
	static constexpr int kArguments = 1, kWhole = 2;
	/* false with MOLB_ERR_NO_MEMORY when its copies cannot be made. */
	bool Init(const char *szCommand);
	/* kWhole or kArguments when the crontab line (its "\n" or not) holds the key's
	 * command, 0 when not, -1 with MOLB_ERR_NO_MEMORY. */
	int Holds(std::string_view line);

private:
	std::string raw_, unescaped_, buf_;
};
/* Picks the key's line among a file's lines fed in order. */
class LinePick {
public:
	explicit LinePick(CommandKey &key) : key_(key) {}
	/* The next line: 1 when it is the pick so far, 0 when not, -1 with MOLB_ERR_NO_MEMORY. */
	int Feed(std::string_view line);
	/* Whether no later line can change the pick. */
	bool Final() const { return grade_ == CommandKey::kWhole; }
	/* The pick's number among the lines fed, from 0; -1 when none holds the key. */
	long Picked() const { return picked_; }

private:
	CommandKey &key_;
	long fed_ = 0, picked_ = -1;
	int grade_ = 0;
};
/* The key's crontab line, into line without its "\n": 1, 0 with MOLB_ERR_NOT_FOUND when
 * none is, or -1 with the error set. */
int FindLine(CommandKey &key, std::string &line);

} // namespace schedule

#endif
