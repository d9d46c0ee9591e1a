#include <stdio.h>
#include <stdlib.h>

#include <string_view>

#include "error_state.h"
#include "file_rewrite.h"
#include "log_private.h"
#include "molb_error.h"
#include "zepa_log.h"

namespace {

constexpr const char *kLogs[][2] = {
	{"syslogfile", ZEPA_LOG_SYS_FILE},       {"manlogfile", ZEPA_LOG_MAN_FILE},
	{"connlogfile", ZEPA_LOG_CONN_FILE},     {"bkplogfile", ZEPA_LOG_BKP_FILE},
	{"copylogfile", ZEPA_LOG_COPY_FILE},     {"netbkplogfile", ZEPA_LOG_NETBKP_FILE},
	{"surlogfile", ZEPA_LOG_SUR_FILE},
};

}

int ZEPALogConfWriteDefault(void)
{
	char szText[1024];
	int cbText = 0;
	for (const auto &log : kLogs)
		cbText += snprintf(szText + cbText, sizeof szText - cbText,
		                   "%s\t=\t\"%s\"\n%ssize_MAX\t=\t\"%d\"\n", log[0], log[1], log[0], 65536);
	/* Written beside it and renamed, so that no reader meets half a file. */
	molb::FileRewrite file(ZEPA_LOG_CONF);
	if (file.Begin() != 0)
		return -1;
	file.SetMode(0644);
	if (file.Write(std::string_view(szText, cbText)) != 0 || file.Commit() != 0) {
		/* every failure after the create is a write failure here */
		if (MOLBErrorGet() != MOLB_ERR_WRITE)
			MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}
