/*
 * Sets up and drives a PostgreSQL server for tests. The constructor adds accounts, su's PAM rules,
 * client links and an initdb cluster owned by uid 1024, then installs kStub as the start script.
 * Start and the destructor run that script with an empty environment, while Query and Calls read
 * results back through psql and the script's call log. Start must follow construction, and Query
 * answers only while the server runs.
 */
#include "pgsql_server.h"

#include <sstream>
#include <utility>

#include "testkit.h"

namespace testkit {

namespace {

constexpr char kData[] = "/volume1/@database/pgsql";
// Must match the log path that kStub appends to.
constexpr char kCalls[] = "/tmp/pgsql.calls";

// Run with an empty environment and no terminal, as the library's process runner runs
// it; pg_ctl -w returns once the server accepts connections.
const char kStub[] = R"SH(#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "$*" >> /tmp/pgsql.calls
as_admin() { setpriv --reuid=1024 --regid=100 --clear-groups "$@"; }
case "$1" in
start)
  as_admin /usr/lib/postgresql/15/bin/pg_ctl -D /volume1/@database/pgsql status >/dev/null &&
    exit 0
  as_admin /usr/lib/postgresql/15/bin/pg_ctl -w -D /volume1/@database/pgsql \
    -l /volume1/@database/pgsql.log \
    -o "-c listen_addresses='' -c unix_socket_directories=/var/run/postgresql" start ;;
stop)
  as_admin /usr/lib/postgresql/15/bin/pg_ctl -w -D /volume1/@database/pgsql -m fast stop ;;
esac
)SH";

// Wraps text in single quotes for the shell, each embedded quote becoming '\''; for example it's
// gives 'it'\''s'.
std::string Quote(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

} // namespace

PgsqlServer::PgsqlServer()
{
	// The accounts su needs, added to what the test laid.
	const std::pair<const char *, const char *> accounts[] = {
		{"/etc/passwd", "root:x:0:0:root:/root:/bin/sh"},
		{"/etc/passwd", "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh"},
		{"/etc/group", "users:x:100:"},
	};
	for (const auto &[file, line] : accounts) {
		// The name keeps its ':', so grep for "^admin:" does not match a longer name such as
		// "administrators".
		std::string name = std::string(line).substr(0, std::string(line).find(':') + 1);
		// A missing file also fails grep, so the line is appended.
		if (Shell("grep -q '^" + name + "' " + file + " 2>/dev/null") != 0)
			Shell("echo '" + std::string(line) + "' >> " + file);
	}
	MakeDirs("/var/services/homes/admin");
	Shell("chown 1024:100 /var/services/homes/admin");
	WriteFile("/etc/shells", "/bin/sh\n/bin/bash\n");
	MakeDirs("/etc/pam.d");
	const char kPam[] = "auth sufficient pam_rootok.so\n"
	                    "account required pam_permit.so\n"
	                    "session required pam_permit.so\n";
	WriteFile("/etc/pam.d/su", kPam);
	WriteFile("/etc/pam.d/su-l", kPam);
	MakeDirs("/usr/zepa/pgsql/bin");
	for (const char *tool : {"psql", "dropdb", "pg_dump"})
		Shell(std::string("ln -sf ") + kBin + "/" + tool + " /usr/zepa/pgsql/bin/" + tool);
	MakeDirs("/var/run/postgresql");
	MakeDirs("/volume1/@database");
	Shell("chown 1024:100 /var/run/postgresql /volume1/@database");
	// The cluster is created as the server's owner; trust authentication lets psql connect as
	// admin without a password.
	Shell(std::string("setpriv --reuid=1024 --regid=100 --clear-groups ") + kBin +
	      "/initdb --auth=trust -U admin -E UTF8 --locale=C -D " + kData + " >/dev/null 2>&1");
	MakeDirs("/usr/zepa/etc/rc.d");
	WriteFile(kScript, kStub, 0755);
}

PgsqlServer::~PgsqlServer()
{
	// Runs stop even when nothing runs; the script's status is ignored.
	Shell(std::string("env -i ") + kScript + " stop </dev/null >/dev/null 2>&1");
}

bool PgsqlServer::Start()
{
	// With -At, "SELECT 1" prints exactly "1\n".
	return Shell(std::string("env -i ") + kScript + " start </dev/null >/dev/null 2>&1") == 0 &&
	       Query("postgres", "SELECT 1") == "1\n";
}

std::string PgsqlServer::Query(const std::string &db, const std::string &sql)
{
	// "#$?" is appended after psql's output, so its exit status reaches the text; stderr is
	// dropped.
	std::string cmd = std::string(kBin) + "/psql -X -q -At -v ON_ERROR_STOP=1 -U admin -d " +
	                  Quote(db) + " -c " + Quote(sql) + " 2>/dev/null; echo \"#$?\"";
	std::string out = Output(cmd);
	// rfind takes the last '#', so a '#' inside returned rows does not mislead; for "1\n#0\n", the
	// result is "1\n".
	size_t mark = out.rfind('#');
	if (mark == std::string::npos || out.substr(mark) != "#0\n")
		return "<error>";
	return out.substr(0, mark);
}

std::vector<std::string> PgsqlServer::Calls()
{
	std::vector<std::string> out;
	// A missing log gives no calls.
	std::istringstream in(ReadFile(kCalls).value_or(""));
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

} // namespace testkit
