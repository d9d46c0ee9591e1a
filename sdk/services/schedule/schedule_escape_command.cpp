#include <new>

#include "schedule_private.h"

namespace schedule {

bool EscapeCommand(std::string_view command, std::string &out)
{
	try {
		out.clear();
		out.reserve(command.size());
		/* Cron reads a backslash with the character after it: "\%" and "\\" are pairs. */
		bool escaped = false;
		for (char c : command) {
			if (escaped)
				escaped = false;
			else if (c == '\\')
				escaped = true;
			else if (c == '%')
				out += '\\';
			out += c;
		}
		return true;
	} catch (const std::bad_alloc &) {
		return false;
	}
}

} // namespace schedule
