// A real rsync daemon (Debian's rsync) on loopback in the sandbox, run by a stand-in for
// the appliance's start script "/usr/zepa/etc/rc.d/S84rsyncd.sh": the stand-in records
// its arguments and really stops and starts the daemon, so a test sees whether the
// daemon runs again after a change. The daemon reads "/etc/rsyncd.conf" (which the test
// lays) and the secrets file it names.
#ifndef ZEPA_RSYNC_DAEMON_H
#define ZEPA_RSYNC_DAEMON_H

#include <string>
#include <vector>

namespace testkit {

class RsyncDaemon {
public:
	static constexpr int kPort = 8730;
	static constexpr char kScript[] = "/usr/zepa/etc/rc.d/S84rsyncd.sh";
	// The conf's global part: the daemon's pid file and what it needs in the sandbox.
	static constexpr char kGlobal[] = "pid file = /tmp/rsyncd.pid\n"
	                                  "use chroot = no\n"
	                                  "reverse lookup = no\n";
	// A module "backup" whose file "data" holds "backup\n", for the conf's tail.
	static constexpr char kModule[] = "[backup]\npath = /tmp/rs\nread only = yes\n";

	// Brings loopback up, lays the module's folder and installs the start script;
	// the daemon does not run yet.
	RsyncDaemon();
	// Stops the daemon if it runs.
	~RsyncDaemon();
	RsyncDaemon(const RsyncDaemon &) = delete;
	RsyncDaemon &operator=(const RsyncDaemon &) = delete;

	// Runs the start script as the appliance would; true when the daemon then listens.
	bool Start();
	// Whether the daemon accepts connections now.
	static bool Running();
	// The rsync client's exit status fetching "data" as user with the password (empty:
	// none given): 0 served, 5 refused by the daemon's authentication.
	static int Fetch(const std::string &user, const std::string &password);
	// Each run of the start script: its arguments joined by blanks. Cleared by Clear.
	static std::vector<std::string> Calls();
	static void ClearCalls();
};

} // namespace testkit

#endif
