/*
 * Turns a schedule into one crontab line (minute, hours, two stars, weekdays, root, escaped
 * command) and returns its length, or -1 when it cannot be built whole.
 */
#include <stdio.h>

#include "schedule_private.h"

namespace schedule {

int FormatLine(const ZEPASCHEDULE *pSchedule, char *szBuf, size_t cbBuf)
{
	static const int kDayBits[7] = {1, 2, 4, 8, 16, 32, 64};
	char szDays[20] = "*";
	// Mask 0x05 gives "0,2"; the full mask 0x7f keeps "*".
	if (pSchedule->weekdayMask != 0x7f) {
		size_t cb = 0;
		for (int day = 0; day < 7; day++) {
			if (pSchedule->weekdayMask & kDayBits[day])
				cb += static_cast<size_t>(snprintf(szDays + cb, sizeof szDays - cb, "%s%d",
				                                   cb ? "," : "", day));
		}
	}
	char szHours[20];
	// Start 1, end 23 and interval 6 give "1-23/6"; no interval gives just the start hour.
	if (pSchedule->hourInterval == 0 || pSchedule->startHour == pSchedule->endHour)
		snprintf(szHours, sizeof szHours, "%d", pSchedule->startHour);
	else
		snprintf(szHours, sizeof szHours, "%d-%d/%d", pSchedule->startHour, pSchedule->endHour,
		         pSchedule->hourInterval);
	std::string command;
	if (!EscapeCommand(pSchedule->szCommand, command))
		return -1;
	int cb = snprintf(szBuf, cbBuf, "%d\t%s\t*\t*\t%s\troot\t%s", pSchedule->minute, szHours,
	                  szDays, command.c_str());
	/* A cut line would hold a command that no key finds again. */
	if (cb < 0 || static_cast<size_t>(cb) >= cbBuf)
		return -1;
	return cb;
}

} // namespace schedule
