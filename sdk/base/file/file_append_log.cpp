#include <stdio.h>
#include <unistd.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileAppendLog(const char *szPath, const char *szMessage)
{
	if (szPath == NULL || szMessage == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr log(fopen(szPath, "a+"));
	if (!log) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (fputs(szMessage, log.get()) == EOF || fputc('\n', log.get()) == EOF) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	/* A log may be a device or pipe that cannot be synced; a lost flush or close is a
	 * lost line. */
	FILE *file = log.release();
	bool flushed = fflush(file) == 0;
	fsync(fileno(file));
	if (molb::CloseStream(file) != 0 || !flushed) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}
