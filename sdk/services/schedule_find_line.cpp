#include <new>

#include "error_state.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"

namespace schedule {

int FindLine(const char *szCommand, char *szLine, size_t cbLine, std::string &key)
{
	if (!EscapeCommand(szCommand, key)) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int rc = MOLBFileGetLine(kCrontab, key.c_str(), szLine, static_cast<int32_t>(cbLine), 0);
	/* A line written by hand may hold the command with its '%' bare. */
	if (rc == 0 && key != szCommand) {
		try {
			key = szCommand;
		} catch (const std::bad_alloc &) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return -1;
		}
		rc = MOLBFileGetLine(kCrontab, key.c_str(), szLine, static_cast<int32_t>(cbLine), 0);
	}
	return rc;
}

} // namespace schedule
