// A real PostgreSQL 15 server (Debian's postgresql-15) in the sandbox, as the appliance
// runs its photo database: owned and run by "admin", reachable only through its unix
// socket in "/var/run/postgresql" (where the clients look by default), started by a
// stand-in for the appliance's start script "/usr/zepa/etc/rc.d/S20pgsql.sh".
// "/usr/zepa/pgsql/bin/{psql,dropdb,pg_dump}" are the server's real clients, and
// `su -l admin` works for the commands run as admin. Needs a sandbox that keeps
// CAP_SETUID and CAP_SETGID (--cap-add).
#ifndef ZEPA_PGSQL_SERVER_H
#define ZEPA_PGSQL_SERVER_H

#include <string>
#include <vector>

namespace testkit {

class PgsqlServer {
public:
	static constexpr char kScript[] = "/usr/zepa/etc/rc.d/S20pgsql.sh";
	static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";
	static constexpr int kAdminUid = 1024;
	static constexpr int kUsersGid = 100;

	// Adds root, admin and the users group to the account files where they are missing,
	// lays su's PAM files, the clients under /usr/zepa/pgsql/bin and an empty cluster
	// owned by admin, and installs the start script; the server does not run yet.
	PgsqlServer();
	// Stops the server if it runs.
	~PgsqlServer();
	PgsqlServer(const PgsqlServer &) = delete;
	PgsqlServer &operator=(const PgsqlServer &) = delete;

	// Runs the start script as the appliance would; true when the server then answers.
	bool Start();
	// The rows psql prints for sql in database db, unaligned ('|' between columns, one
	// row a line); "<error>" when psql fails.
	static std::string Query(const std::string &db, const std::string &sql);
	// Each run of the start script: its arguments joined by blanks.
	static std::vector<std::string> Calls();
};

} // namespace testkit

#endif
