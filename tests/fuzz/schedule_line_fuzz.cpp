// Crontab lines from arbitrary bytes: the first line is the command looked for, the rest
// is /etc/crontab. A schedule read back lies in range, its command is the one on the
// line, and when it is a valid record, writing it alone and reading it again gives the
// same schedule.
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "zepa_schedule.h"

namespace {

const char kCrontab[] = "/etc/crontab";

bool Terminated(const ZEPASCHEDULE &s)
{
	return memchr(s.szCommand, '\0', sizeof s.szCommand) != nullptr;
}

bool Writable(const ZEPASCHEDULE &s)
{
	return s.minute >= 0 && s.minute <= 59 && s.startHour <= s.endHour && s.weekdayMask != 0 &&
	       strpbrk(s.szCommand, "\r\n") == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// A pid that names no process here, so the reload after a write finds nobody.
	fuzz::Lay("/var/run/crond.pid", "4194303\n");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view input(reinterpret_cast<const char *>(data), size);
	size_t nl = input.find('\n');
	if (nl == std::string_view::npos)
		return 0;
	std::string key(input.substr(0, nl));
	std::string_view file = input.substr(nl + 1);
	fuzz::Lay(kCrontab, file);

	ZEPASCHEDULE s;
	memset(&s, 0x5a, sizeof s);
	int rc = ZEPAScheduleGet(key.c_str(), &s);
	fuzz::Check(rc >= -1 && rc <= 1, "result out of range");
	fuzz::Check(fuzz::Read(kCrontab) == file, "a read changed the crontab");
	if (rc != 1)
		return 0;
	fuzz::Check(Terminated(s) && s.szCommand[0] != '\0', "command not a text");
	fuzz::Check(strchr(s.szCommand, '\n') == nullptr, "command spans lines");
	fuzz::Check(std::string_view(file).find(s.szCommand) != std::string_view::npos,
	            "command not from the file");
	fuzz::Check((s.weekdayMask & ~0x7f) == 0, "weekday beyond the week");
	for (int32_t hour : {s.startHour, s.endHour, s.hourInterval})
		fuzz::Check(hour >= 0 && hour <= 23, "hour out of range");
	fuzz::Check(s.runsPerDay == (s.hourInterval ? (s.endHour - s.startHour) / s.hourInterval + 1 : 1),
	            "runs per day");
	if (!Writable(s))
		return 0;

	fuzz::Lay(kCrontab, "");
	ZEPASCHEDULE again = s;
	fuzz::Check(ZEPAScheduleSet(&again) == 0, "valid record refused");
	ZEPASCHEDULE back;
	memset(&back, 0, sizeof back);
	fuzz::Check(ZEPAScheduleGet(s.szCommand, &back) == 1, "written schedule not found");
	fuzz::Check(back.weekdayMask == s.weekdayMask && back.minute == s.minute &&
	                back.startHour == s.startHour && strcmp(back.szCommand, s.szCommand) == 0,
	            "schedule changed on its way through the file");
	if (s.hourInterval != 0 && s.startHour != s.endHour)
		fuzz::Check(back.endHour == s.endHour && back.hourInterval == s.hourInterval,
		            "hour range changed on its way through the file");
	return 0;
}
