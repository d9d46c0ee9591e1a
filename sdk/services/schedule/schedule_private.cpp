#include <stdio.h>

#include <new>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "schedule_find_line"

namespace schedule {

namespace {

/* The command as cron runs it: "\%" as '%'. */
bool Unescaped(std::string_view text, std::string &out)
{
	try {
		out.resize(text.size() + 1);
	} catch (const std::bad_alloc &) {
		return false;
	}
	out.resize(UnescapeCommand(text, out.data()));
	return true;
}

} // namespace

int FindLine(const char *szCommand, std::string &line)
{
	std::string command, text;
	if (!Unescaped(szCommand, command)) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	molb::FilePtr file(fopen(kCrontab, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string_view view = reader.View();
		if (!view.empty() && view.back() == '\n')
			view.remove_suffix(1);
		if (!Unescaped(view, text)) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return -1;
		}
		/* The command as given, or as cron runs it (a '%' escaped or bare alike). */
		if (MOLBFileLineMatch(reader.Text(), szCommand, 0) == 0 &&
		    MOLBFileLineMatch(text.c_str(), command.c_str(), 0) == 0)
			continue;
		try {
			line.assign(view);
		} catch (const std::bad_alloc &) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return -1;
		}
		return 1;
	}
	if (reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
	return 0;
}

} // namespace schedule

#pragma pop_macro("MOLB_SOURCE")

namespace schedule {

size_t UnescapeCommand(std::string_view text, char *szOut)
{
	size_t cb = 0;
	for (size_t i = 0; i < text.size(); i++) {
		/* Only "\%" loses its backslash: "\\" stays a pair, so that the '%' after it is
		 * bare again and is escaped again on the next write. */
		if (text[i] == '\\' && i + 1 < text.size()) {
			if (text[i + 1] != '%')
				szOut[cb++] = text[i];
			szOut[cb++] = text[++i];
			continue;
		}
		szOut[cb++] = text[i];
	}
	szOut[cb] = '\0';
	return cb;
}

} // namespace schedule
