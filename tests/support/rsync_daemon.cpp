#include "rsync_daemon.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "testkit.h"

namespace testkit {

namespace {

// Run with an empty environment and no terminal, as the library's process runner runs
// it. Run as a user of its own namespace, the daemon needs no setgroups() to serve; it
// writes its pid file before it listens, so the port itself is waited for.
const char kStub[] = R"SH(#!/bin/bash
PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "$*" >> /tmp/rsyncd.calls
up() { (exec 3<>/dev/tcp/127.0.0.1/8730) 2>/dev/null; }
case "$1" in
stop)
  [ -f /tmp/rsyncd.pid ] && kill "$(cat /tmp/rsyncd.pid)"
  for i in $(seq 1000); do up || break; sleep 0.01; done
  rm -f /tmp/rsyncd.pid
  ! up ;;
start)
  up && exit 0
  rm -f /tmp/rsyncd.pid
  unshare --user rsync --daemon --port=8730 --address=127.0.0.1 \
    --config=/etc/rsyncd.conf --log-file=/tmp/rsyncd.log || exit 1
  for i in $(seq 1000); do up && exit 0; sleep 0.01; done
  exit 1 ;;
esac
)SH";

} // namespace

RsyncDaemon::RsyncDaemon()
{
	Shell("ip link set lo up");
	MakeDirs("/tmp/rs");
	WriteFile("/tmp/rs/data", "backup\n");
	MakeDirs("/usr/zepa/etc/rc.d");
	WriteFile(kScript, kStub, 0755);
}

RsyncDaemon::~RsyncDaemon()
{
	Shell(std::string(kScript) + " stop >/dev/null 2>&1");
}

bool RsyncDaemon::Start()
{
	return Shell(std::string("env -i ") + kScript + " start </dev/null >/dev/null 2>&1") == 0 &&
	       Running();
}

bool RsyncDaemon::Running()
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(kPort);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
	close(fd);
	return up;
}

int RsyncDaemon::Fetch(const std::string &user, const std::string &password)
{
	unlink("/tmp/got");
	// Through the environment, so no quoting of the password can go wrong.
	setenv("RSYNC_PASSWORD", password.c_str(), 1);
	setenv("ZEPA_RSYNC_USER", user.c_str(), 1);
	int rc = Shell("rsync -q \"rsync://${ZEPA_RSYNC_USER}@127.0.0.1:8730/backup/data\" /tmp/got "
	               "</dev/null >/dev/null 2>&1");
	unsetenv("RSYNC_PASSWORD");
	unsetenv("ZEPA_RSYNC_USER");
	if (rc == 0 && ReadFile("/tmp/got") != "backup\n")
		return -1;
	return rc;
}

std::vector<std::string> RsyncDaemon::Calls()
{
	std::vector<std::string> out;
	std::istringstream in(ReadFile("/tmp/rsyncd.calls").value_or(""));
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

void RsyncDaemon::ClearCalls()
{
	unlink("/tmp/rsyncd.calls");
}

} // namespace testkit
