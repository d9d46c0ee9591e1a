#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>

#include "file_rewrite.h"
#include "zepa_pulvane.h"

namespace {

/* The decimal number that begins the text (after blanks, with an optional sign), or 0
 * when there is none or it leaves the range of a pid. */
pid_t ParsePid(const char *szText, size_t cb)
{
	const char *p = szText, *end = szText + cb;
	while (p < end && isspace(static_cast<unsigned char>(*p)))
		p++;
	if (p < end && *p == '+')
		p++;
	long long value = 0;
	auto [next, ec] = std::from_chars(p, end, value);
	if (ec != std::errc() || next == p || value <= 0 || value > INT32_MAX)
		return 0;
	return static_cast<pid_t>(value);
}

}

int ZEPAPulvaneSchedulerSignal(int sig)
{
	/* never through a link, and a FIFO planted there must not block us */
	molb::FilePtr file(molb::OpenRegular("/var/run/scheduler.pid", O_RDONLY, "r"));
	if (!file) {
		if (errno == ENOENT)
			return 0;
		int err = errno;
		syslog(LOG_ERR, "%s (%d) Failed to open scheduler pid. %s (%d)", MOLB_SOURCE, __LINE__,
		       strerror(err), err);
		return -1;
	}
	char szText[1024] = {};
	size_t cb = fread(szText, 1, sizeof szText - 1, file.get());
	if (ferror(file.get())) {
		int err = errno;
		syslog(LOG_ERR, "%s (%d) Failed to read scheduler pid. %s (%d)", MOLB_SOURCE, __LINE__,
		       strerror(err), err);
		return -1;
	}
	if (cb == 0)
		return -1;
	pid_t pid = ParsePid(szText, cb);
	if (pid <= 0)
		return 0;
	/* A stale or planted pid file must not make us signal init or ourselves. */
	if (pid == 1 || pid == getpid()) {
		syslog(LOG_ERR, "%s (%d) Refused to signal pid %d from the scheduler pid file.",
		       MOLB_SOURCE, __LINE__, static_cast<int>(pid));
		return -1;
	}
	if (kill(pid, sig) != 0 && errno != ESRCH) {
		int err = errno;
		syslog(LOG_ERR, "%s (%d) Failed to send HUP to scheduler, reason=%s(%d)", MOLB_SOURCE,
		       __LINE__, strerror(err), err);
		return -1;
	}
	return 0;
}
