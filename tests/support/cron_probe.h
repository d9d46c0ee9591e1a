// Reading the system crontab back the way the appliance's cron daemon does: Debian's cron
// started in the foreground on the sandbox's /etc/crontab, judged by what it logs.
#ifndef ZEPA_CRON_PROBE_H
#define ZEPA_CRON_PROBE_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace testkit {

// What cron logs up to the line about the jobs of the boot, which follows the load,
// errors of the crontab among them.
inline std::vector<std::string> CronLoad(Syslog &log)
{
	MakeDirs("/var/spool/cron/crontabs");
	log.Clear();
	pid_t pid = fork();
	if (pid == 0) {
		execl("/usr/sbin/cron", "cron", "-f", (char *)nullptr);
		_exit(127);
	}
	std::vector<std::string> messages;
	for (int i = 0; i < 1000; i++) {
		messages = log.Messages();
		bool up = false;
		for (const auto &m : messages)
			up = up || m.find("@reboot jobs") != std::string::npos;
		if (up)
			break;
		usleep(10000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	unlink("/var/run/crond.pid");
	return messages;
}

inline bool CronLoadedCleanly(Syslog &log)
{
	bool up = false, clean = true;
	for (const auto &m : CronLoad(log)) {
		up = up || m.find("@reboot jobs") != std::string::npos;
		clean = clean && m.find("rror") == std::string::npos;
	}
	return up && clean;
}

} // namespace testkit

#endif
