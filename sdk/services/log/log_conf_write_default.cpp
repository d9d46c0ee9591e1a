#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_state.h"
#include "log_private.h"
#include "molb_error.h"
#include "zepa_log.h"

namespace {

constexpr const char *kLogs[][2] = {
	{"syslogfile", "/var/log/zepasys.log"},       {"manlogfile", "/var/log/zepaman1.log"},
	{"connlogfile", "/var/log/zepaconn.log"},     {"bkplogfile", "/var/log/zepabackup.log"},
	{"copylogfile", "/var/log/zepacopy.log"},     {"netbkplogfile", "/var/log/zepanetbkp.log"},
	{"surlogfile", "/var/log/zepasur.log"},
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
	char szTemp[] = ZEPA_LOG_CONF ".XXXXXX";
	zepalog::Fd fd(mkstemp(szTemp));
	if (fd.fd < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	bool written = fchmod(fd.fd, 0644) == 0 &&
	               write(fd.fd, szText, cbText) == cbText &&
	               fsync(fd.fd) == 0;
	if (!written || close(fd.Release()) != 0 || rename(szTemp, ZEPA_LOG_CONF) != 0) {
		unlink(szTemp);
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}
