/*
 * Reads a serial number from a kernel proc entry chosen by kind (0 device, 1 custom) into the
 * caller's buffer as text without its newline; 0 on success, else -1.
 */
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "zepa_external.h"

int ZEPAExternalGetSerialNumber(char *szSerial, int cbSize, int kind)
{
	if (szSerial == nullptr) {
		syslog(LOG_ERR, "%s (%d) szSerial can't be null", MOLB_SOURCE, __LINE__);
		return -1;
	}
	if (cbSize <= 0) {
		syslog(LOG_ERR, "%s (%d) cbSize(%d) must be large than 0", MOLB_SOURCE, __LINE__,
		       cbSize);
		return -1;
	}
	// Cleared first, even for an unknown kind, so the read needs no terminator of its own.
	memset(szSerial, 0, cbSize);
	const char *szPath;
	if (kind == 0)
		szPath = "/proc/sys/kernel/zepa_serial";
	else if (kind == 1)
		szPath = "/proc/sys/kernel/zepa_custom_serial";
	else
		return -1;

	int fd = open(szPath, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	// One byte short of the buffer, so the text always ends inside it.
	ssize_t cbRead = read(fd, szSerial, cbSize - 1);
	close(fd);
	if (cbRead < 0)
		return -1;
	if (char *newline = strchr(szSerial, '\n'))
		*newline = '\0';
	return 0;
}
