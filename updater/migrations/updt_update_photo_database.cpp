/*
 * Applies photo database schema changes chosen by bits of gUpdateFlags, can drop the mediaserver
 * database, and can dump the photo and download databases to a directory on the chosen volume. It
 * then rebuilds the index. Every command runs as a shell line through RunDbCommand, which logs a
 * failure and lets the next command run, so UpdatePhotoDatabase returns 0 whatever happened.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "updater.h"

namespace {

// Runs one database command; a failure is logged and the migration goes on with the next.
bool RunDbCommand(int line, const std::string &cmd)
{
	int status = system(cmd.c_str());
	if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	// A system() failure is reported as -1 and a normal exit as its exit code, so exit 2 gives 2.
	// A kill by a signal is reported as 128 plus the signal number, so signal 9 gives 137.
	int code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	syslog(LOG_ERR, "%s:%d Failed to run [%s], status=[%d]", UPDT_SOURCE, line, cmd.c_str(),
	       code);
	return false;
}

// A dump that failed may have left a partial or empty file: it must not pass for a dump.
void DumpDatabase(const std::string &dir, const char *szDb)
{
	const std::string path = dir + "/" + szDb + ".sql";
	// Only the output path is quoted; the database names passed in are fixed words.
	if (RunDbCommand(__LINE__, std::string("/usr/zepa/pgsql/bin/pg_dump -C -o -U admin ") +
	                               szDb + " > " + UPDTShellQuote(path)))
		return;
	// ENOENT means the redirect never created the file, so there is nothing to remove and nothing
	// to report.
	if (unlink(path.c_str()) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d Failed to remove [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
		       path.c_str(), errno);
}

} // namespace

int UpdatePhotoDatabase(void)
{
	const UPDATEFLAGS &f = gUpdateFlags;
	// The two bits are independent: a value of 3 runs both groups, with the column changes first.
	if (f.gPhotoDbUpdate & 1) {
		RunDbCommand(__LINE__, "su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'ALTER TABLE "
		                       "photo_image ALTER timetaken TYPE varchar(64)'\"");
		RunDbCommand(__LINE__, "su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'ALTER TABLE "
		                       "photo_user ADD COLUMN admin bool DEFAULT false'\"");
	}
	if (f.gPhotoDbUpdate & 2) {
		syslog(LOG_ERR, "%s:%d Update photo db to add video tables", UPDT_SOURCE, __LINE__);
		RunDbCommand(__LINE__,
		             "su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'CREATE TABLE "
		             "video_comment(id serial NOT NULL,path text NOT NULL,name varchar(100),"
		             "email varchar(128),\"comment\" text,date timestamp,updated char(1),"
		             "CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;"
		             "ALTER TABLE video_comment OWNER TO admin;'\"");
		RunDbCommand(__LINE__,
		             "su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'CREATE TABLE "
		             "video_desc(id serial NOT NULL,path text NOT NULL, title text, "
		             "description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),"
		             "CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;"
		             "ALTER TABLE video_desc OWNER TO admin;'\"");
	}
	if (f.gDropMediaServerDb == 1)
		RunDbCommand(__LINE__, "su -l admin -c \"/usr/zepa/pgsql/bin/dropdb mediaserver\"");
	if (f.gDumpPgsqlDb == 1) {
		// The volume path comes from the command line: one shell word, whatever it holds.
		const std::string dir = std::string(gszVolumePath) + "/@pgsql_upgrade";
		// A failing mkdir, for example when the directory already exists, is only logged, and the
		// dumps are still tried.
		RunDbCommand(__LINE__, "mkdir " + UPDTShellQuote(dir));
		DumpDatabase(dir, "photo");
		DumpDatabase(dir, "download");
	}
	// The index rebuild runs whatever flags are set, even when every earlier command failed.
	RunDbCommand(__LINE__, "/usr/zepa/bin/zepaindex -R all");
	return 0;
}
