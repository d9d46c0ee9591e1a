// Crontab lines from arbitrary bytes: the first line is the command looked for, the rest
// is /etc/crontab. A schedule read back lies in range, its command is the one on the
// line (its "\%" read as '%'), and when it is a valid record, writing it alone gives the
// line with every bare '%' escaped, reading it again gives the same schedule, and
// writing that gives the same bytes.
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

// Cron takes a backslash with the character after it; "\%" is a '%' of the command.
std::string CronUnescape(std::string_view text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '%')
			continue;
		out += text[i];
		if (text[i] == '\\' && i + 1 < text.size())
			out += text[++i];
	}
	return out;
}

// A backslash before every '%' that cron would take as the command's end.
std::string CronEscape(std::string_view text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '%')
			out += '\\';
		out += text[i];
		if (text[i] == '\\' && i + 1 < text.size())
			out += text[++i];
	}
	return out;
}

// The line a schedule is written as.
std::string Line(const ZEPASCHEDULE &s)
{
	std::string hours = std::to_string(s.startHour);
	if (s.hourInterval != 0 && s.startHour != s.endHour)
		hours += "-" + std::to_string(s.endHour) + "/" + std::to_string(s.hourInterval);
	std::string days;
	for (int d = 0; d < 7 && (s.weekdayMask & 0x7f) != 0x7f; d++)
		if (s.weekdayMask & (1 << d))
			days += (days.empty() ? "" : ",") + std::to_string(d);
	return std::to_string(s.minute) + "\t" + hours + "\t*\t*\t" + (days.empty() ? "*" : days) +
	       "\troot\t" + CronEscape(s.szCommand);
}

bool Writable(const ZEPASCHEDULE &s)
{
	return s.minute >= 0 && s.minute <= 59 && s.startHour <= s.endHour && s.weekdayMask != 0 &&
	       strpbrk(s.szCommand, "\r\n") == nullptr && Line(s).size() < 1024;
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
	fuzz::Check(CronUnescape(file).find(s.szCommand) != std::string::npos,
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
	const std::string written = fuzz::Read(kCrontab);
	fuzz::Check(written == Line(s) + "\n", "written line not as formatted");
	ZEPASCHEDULE back;
	memset(&back, 0, sizeof back);
	fuzz::Check(ZEPAScheduleGet(s.szCommand, &back) == 1, "written schedule not found");
	fuzz::Check(back.weekdayMask == s.weekdayMask && back.minute == s.minute &&
	                back.startHour == s.startHour && strcmp(back.szCommand, s.szCommand) == 0,
	            "schedule changed on its way through the file");
	if (s.hourInterval != 0 && s.startHour != s.endHour)
		fuzz::Check(back.endHour == s.endHour && back.hourInterval == s.hourInterval,
		            "hour range changed on its way through the file");
	fuzz::Check(ZEPAScheduleSet(&back) == 0, "schedule read back refused");
	fuzz::Check(fuzz::Read(kCrontab) == written, "schedule read back written otherwise");
	return 0;
}
