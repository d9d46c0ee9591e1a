#include <limits.h>
#include <syslog.h>

#include <charconv>
#include <string>
#include <string_view>

#include "error_state.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

namespace {

constexpr char kFunc[] = "ZEPAScheduleGet";
constexpr std::string_view kBlanks = " \t\r\v\f\n";

/* What atoi() makes of the text: its leading number, 0 when there is none, clamped to
 * int's range instead of overflowing. */
int LeadingInt(std::string_view text)
{
	bool negative = false;
	if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
		negative = text[0] == '-';
		text.remove_prefix(1);
	}
	long long value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			break;
		value = value * 10 + (c - '0');
		if (value > static_cast<long long>(INT_MAX) + 1)
			value = static_cast<long long>(INT_MAX) + 1;
	}
	value = negative ? -value : value;
	return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

/* A whole word that is one decimal number within int, with an optional sign. */
bool WholeInt(std::string_view text, int &value)
{
	if (!text.empty() && text[0] == '+' && text.size() > 1 && text[1] != '-')
		text.remove_prefix(1);
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	return ec == std::errc() && end == text.data() + text.size();
}

/* "start-end/interval", each part a number and nothing else. */
bool HourRange(std::string_view field, int32_t &start, int32_t &end, int32_t &interval)
{
	size_t slash = field.rfind('/');
	size_t dash = field.find('-', 1);
	if (slash == std::string_view::npos || dash == std::string_view::npos || dash > slash)
		return false;
	int a, b, c;
	if (!WholeInt(field.substr(0, dash), a) || !WholeInt(field.substr(dash + 1, slash - dash - 1), b) ||
	    !WholeInt(field.substr(slash + 1), c))
		return false;
	start = a;
	end = b;
	interval = c;
	return true;
}

}

namespace schedule {

/* Reads a crontab line into *pOut: 1, or -1 (logged under ZEPAScheduleGet) with *pOut
 * left as it was. */
static int ParseLine(const char *szLine, ZEPASCHEDULE *pOut)
{
	ZEPASCHEDULE s = {};
	std::string_view rest(szLine);
	std::string_view minute = NextWord(rest), hours = NextWord(rest), day = NextWord(rest),
	                 month = NextWord(rest), days = NextWord(rest), user = NextWord(rest);
	int value = 0;
	if (!WholeInt(minute, value) || hours.empty() || day != "*" || month != "*" || days.empty()) {
		syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kFunc, __LINE__);
		return -1;
	}
	s.minute = value;
	/* The command is the rest of the line, arguments and all, without the blanks around. */
	size_t first = rest.find_first_not_of(kBlanks);
	std::string_view command = first == std::string_view::npos ? std::string_view() : rest.substr(first);
	command = command.substr(0, command.find_last_not_of(kBlanks) + 1);
	if (user != "root" || command.empty() || command.size() >= sizeof s.szCommand) {
		syslog(LOG_ERR, "%s(%d): user or command field from /etc/crontab is malformed", kFunc,
		       __LINE__);
		return -1;
	}
	schedule::UnescapeCommand(command, s.szCommand);

	if (days == "*") {
		s.weekdayMask = 0x7f;
	} else {
		while (!days.empty()) {
			size_t comma = days.find(',');
			std::string_view item = days.substr(0, comma);
			days.remove_prefix(comma == std::string_view::npos ? days.size() : comma + 1);
			if (item.empty())
				continue;
			int day = LeadingInt(item);
			/* Cron reads 7 as Sunday too. */
			if (day == 7)
				day = 0;
			if (day >= 0 && day <= 6)
				s.weekdayMask |= 1 << day;
			else
				syslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", kFunc, __LINE__, day);
		}
	}

	if (hours.find('-') != std::string_view::npos && hours.find('/') != std::string_view::npos) {
		if (!HourRange(hours, s.startHour, s.endHour, s.hourInterval)) {
			syslog(LOG_ERR, "%s(%d): hour field format error. : %.*s", kFunc, __LINE__,
			       static_cast<int>(hours.size()), hours.data());
			return -1;
		}
	} else {
		if (hours.size() > 2) {
			syslog(LOG_ERR, "%s(%d): hour field format error. : %.*s", kFunc, __LINE__,
			       static_cast<int>(hours.size()), hours.data());
			return -1;
		}
		s.startHour = s.endHour = LeadingInt(hours);
		s.hourInterval = 0;
	}
	for (int32_t hour : {s.startHour, s.endHour, s.hourInterval}) {
		if (hour < 0 || hour > 23) {
			syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", kFunc, __LINE__);
			return -1;
		}
	}
	s.runsPerDay = s.hourInterval == 0 ? 1 : (s.endHour - s.startHour) / s.hourInterval + 1;
	*pOut = s;
	return 1;
}

} // namespace schedule

int ZEPAScheduleGet(const char *szCommand, PZEPASCHEDULE pSchedule)
{
	if (szCommand == NULL || pSchedule == NULL || !schedule::IsKey(szCommand)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	schedule::CommandKey key;
	std::string line;
	int rc = key.Init(szCommand) ? schedule::FindLine(key, line) : -1;
	/* The line buffer of the schedules bounds the line, as a read into it would. */
	if (rc > 0 && line.size() >= schedule::kLineSize) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		rc = -1;
	}
	if (rc < 0) {
		syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", __func__, __LINE__);
		return -1;
	}
	if (rc == 0)
		return 0;
	return schedule::ParseLine(line.c_str(), pSchedule);
}
