// The photo-database migration against a real PostgreSQL 15 server run by admin in the
// sandbox: the columns it alters, the media-server database it drops, the dumps it makes,
// and what happens to the commands that this server no longer takes ("WITH OIDS",
// pg_dump -o): each failure is logged, nothing of the database is lost and no empty file
// passes for a dump.
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "pgsql_server.h"
#include "testkit.h"
#include "updater.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;
using testkit::PgsqlServer;

// The photo, download and media-server databases as a build of about 420 left them.
const char kOldPhoto[] =
	"CREATE TABLE photo_image(id serial PRIMARY KEY, path text NOT NULL UNIQUE,"
	" name varchar(255), timetaken varchar(20), resolutionx int, resolutiony int);"
	"INSERT INTO photo_image(path, name, timetaken, resolutionx, resolutiony) VALUES"
	" ('/volume1/photo/2008/a.jpg', 'a.jpg', '2008:01:31 23:59:00', 2048, 1536),"
	" ('/volume1/photo/2008/b.jpg', 'b.jpg', NULL, 640, 480);"
	"CREATE TABLE photo_user(id serial PRIMARY KEY, username varchar(32) NOT NULL UNIQUE,"
	" password varchar(64));"
	"INSERT INTO photo_user(username, password) VALUES ('alice', 'x1'), ('bob', 'x2');";
const char kOldDownload[] =
	"CREATE TABLE download_queue(task_id serial PRIMARY KEY, username varchar(32), url text);"
	"INSERT INTO download_queue(username, url) VALUES ('alice', 'http://example.com/f.iso');";
const char kOldMedia[] = "CREATE TABLE track(id serial PRIMARY KEY, path text);"
                         "INSERT INTO track(path) VALUES ('/volume1/music/a.mp3');";

const char kPhotoRows[] = "1|/volume1/photo/2008/a.jpg|2008:01:31 23:59:00\n"
                          "2|/volume1/photo/2008/b.jpg|\n";

// Exact shell command the updater should log when creating video_comment fails. Failed() matches
// it character for character, so any change to quoting or spacing in the updater must be copied
// here.
const char kCreateVideoComment[] =
	"su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial "
	"NOT NULL,path text NOT NULL,name varchar(100),email varchar(128),\"comment\" text,date "
	"timestamp,updated char(1),CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER "
	"TABLE video_comment OWNER TO admin;'\"";
// Same for video_desc. Only the whole-update test checks this command.
const char kCreateVideoDesc[] =
	"su -l admin -c \"/usr/zepa/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT "
	"NULL,path text NOT NULL, title text, description text,updated char(1),CONSTRAINT video_pkey "
	"PRIMARY KEY (id),CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc "
	"OWNER TO admin;'\"";

// Each test gets fresh account files, a new PostgreSQL server holding the three old databases, and
// a stub media indexer that records its arguments.
class UpdaterPhotoDatabase : public testing::Test {
protected:
	// Collects syslog messages. Failed() and CountLogged read it, and the table test clears it
	// before each row.
	testkit::Syslog log_;

	void SetUp() override
	{
		// The accounts of an appliance; the server's helper adds nothing to them.
		testkit::WriteFile("/etc/passwd",
		                   "root:x:0:0:root:/root:/bin/sh\n"
		                   "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
		                   "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
		                   "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
		testkit::WriteFile("/etc/shadow",
		                   "root:*:19000:0:99999:7:::\n"
		                   "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
		                   "guest:*:19000:0:99999:7:::\n"
		                   "nobody:*:19000:0:99999:7:::\n",
		                   0600);
		testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nnobody:x:65534:\n");
		// The server must be running before any query. TearDown releases it with reset().
		server_ = std::make_unique<PgsqlServer>();
		ASSERT_TRUE(server_->Start());
		// Query returns psql's output, so an empty string means the statement printed nothing. A
		// failed ASSERT here ends SetUp and the test body does not run.
		for (const char *db : {"photo", "download", "mediaserver"})
			ASSERT_EQ(PgsqlServer::Query("postgres", std::string("CREATE DATABASE ") + db), "");
		ASSERT_EQ(PgsqlServer::Query("photo", kOldPhoto), "");
		ASSERT_EQ(PgsqlServer::Query("download", kOldDownload), "");
		ASSERT_EQ(PgsqlServer::Query("mediaserver", kOldMedia), "");
		// The stub zepaindex appends its arguments to /tmp/zepaindex.calls, so a file holding just
		// "-R all\n" means exactly one rebuild call.
		testkit::MakeDirs("/usr/zepa/bin");
		testkit::WriteFile("/usr/zepa/bin/zepaindex",
		                   "#!/bin/sh\necho \"$*\" >> /tmp/zepaindex.calls\n", 0755);
	}

	void TearDown() override { server_.reset(); }

	// Lists which of the three seeded databases still exist, one per line in name order. After the
	// media-server drop this gives "download\nphoto\n".
	static std::string Databases()
	{
		return PgsqlServer::Query("postgres", "SELECT datname FROM pg_database WHERE datname IN "
		                                      "('photo', 'download', 'mediaserver') ORDER BY 1");
	}

	// One "type|length|default" line for a photo-database column, with empty fields printed as
	// nothing. A varchar(20) with no default gives "character varying|20|\n".
	static std::string Column(const std::string &table, const std::string &column)
	{
		return PgsqlServer::Query("photo",
		                          "SELECT data_type, character_maximum_length, column_default "
		                          "FROM information_schema.columns WHERE table_name = '" +
		                              table + "' AND column_name = '" + column + "'");
	}

	// Counts updater syslog lines reporting that cmd exited with this status. The tests expect 1
	// when a selected command failed once and 0 when it was never run.
	int Failed(const std::string &cmd, int status)
	{
		return upd::CountLogged(log_, "updater:",
		                        " Failed to run [" + cmd + "], status=[" +
		                            std::to_string(status) + "]");
	}

	// Clears every update flag before setting three, so nothing left by an earlier row selects
	// extra commands. photo is a bit set: 1 alters the columns and 2 adds the video tables, as the
	// cases and the checks on c.photo show.
	static void Flags(int photo, int drop, int dump)
	{
		gUpdateFlags = {};
		gUpdateFlags.gPhotoDbUpdate = photo;
		gUpdateFlags.gDropMediaServerDb = drop;
		gUpdateFlags.gDumpPgsqlDb = dump;
	}

	std::unique_ptr<PgsqlServer> server_;
};

// A whole update from build 420 selects every command. The columns change, the media
// server's database goes; the video tables and the dumps fail on this server: logged,
// no table half made, no dump file left, the photo and download data whole. The volume
// path reaches the shell only as one word.
TEST_F(UpdaterPhotoDatabase, OldBuildMigratesTheDatabaseAndLosesNothing)
{
	testkit::appliance::Set("kernel", "mtd_buffer free\n");
	upd::LayStandardFlash();
	testkit::MakeDirs("/initrd");
	upd::LayOutFromBuild(420);
	testkit::WriteFile("/etc/zepainfo.conf", "ftplowport=\"55536\"\nftphighport=\"55663\"\n");
	// The path holds a space, a quote and a command substitution. If any shell command spliced it
	// in unquoted, touch would create x, which the last checks look for.
	const std::string volume = "/volume1/v a'$(touch x)";
	testkit::MakeDirs(volume);

	// Status is 0 even though four commands fail, because each failure is only logged.
	EXPECT_EQ(upd::RunPackage({"-v", volume}).status, 0);

	EXPECT_EQ(PgsqlServer::Calls(), (std::vector<std::string>{"start", "start"}));
	EXPECT_EQ(Column("photo_image", "timetaken"), "character varying|64|\n");
	// The new admin column is boolean with default false, so existing users read back as f.
	EXPECT_EQ(Column("photo_user", "admin"), "boolean||false\n");
	EXPECT_EQ(PgsqlServer::Query("photo", "SELECT id, path, timetaken FROM photo_image ORDER BY id"),
	          kPhotoRows);
	EXPECT_EQ(PgsqlServer::Query("photo", "SELECT username, password, admin FROM photo_user "
	                                      "ORDER BY id"),
	          "alice|x1|f\nbob|x2|f\n");
	// No relation named video* remains, so each failed CREATE left no table, sequence or index
	// behind.
	EXPECT_EQ(PgsqlServer::Query("photo", "SELECT count(*) FROM pg_class WHERE relname LIKE "
	                                      "'video%'"),
	          "0\n");
	EXPECT_EQ(upd::CountLogged(log_, "updater:", " Update photo db to add video tables"), 1);
	EXPECT_EQ(Failed(kCreateVideoComment, 1), 1);
	EXPECT_EQ(Failed(kCreateVideoDesc, 1), 1);

	EXPECT_EQ(Databases(), "download\nphoto\n");
	EXPECT_EQ(PgsqlServer::Query("download", "SELECT username, url FROM download_queue"),
	          "alice|http://example.com/f.iso\n");

	// The dump directory must list as empty, so no zero-length file from a failed pg_dump stays
	// behind.
	const std::string dumps = volume + "/@pgsql_upgrade";
	EXPECT_EQ(testkit::ListDir(dumps), std::vector<std::string>{});
	// Only the output path goes through UPDTShellQuote, so the expected text is built the same
	// way. Each database's dump must be logged as failing once with status 1.
	for (const char *db : {"photo", "download"})
		EXPECT_EQ(Failed(std::string("/usr/zepa/pgsql/bin/pg_dump -C -o -U admin ") + db + " > " +
		                     UPDTShellQuote(dumps + "/" + db + ".sql"),
		                 1),
		          1)
		    << db;
	// Neither place may hold x, which shows the $(touch x) in the volume name never ran.
	EXPECT_FALSE(testkit::Exists(std::string(upd::kPackageDir) + "/x"));
	EXPECT_FALSE(testkit::Exists("/x"));
	EXPECT_EQ(testkit::ReadFile("/tmp/zepaindex.calls").value_or(""), "-R all\n");
}

// Each flag selects its own commands and the media index is rebuilt in every case; a
// dump is kept only when pg_dump says it succeeded (a pg_dump that still takes -o, as
// older servers' did, stands in for a good one).
TEST_F(UpdaterPhotoDatabase, FlagsSelectCommandsAndOnlyGoodDumpsStay)
{
	// UpdatePhotoDatabase is called directly here, so the test sets the volume path global itself.
	// Dumps then land in /volume1/@pgsql_upgrade.
	snprintf(gszVolumePath, sizeof gszVolumePath, "%s", "/volume1");
	// One row per flag combination. It holds the databases expected afterwards, the expected
	// timetaken column, and the dump files in listing order.
	struct Case {
		const char *name;
		int photo, drop, dump;
		bool oldPgDump;
		const char *databases;
		const char *timetaken;
		std::vector<std::string> dumps;
	} cases[] = {
		{"nothing", 0, 0, 0, false, "download\nmediaserver\nphoto\n", "character varying|20|\n", {}},
		{"video tables only", 2, 0, 0, false, "download\nmediaserver\nphoto\n",
		 "character varying|20|\n", {}},
		{"drop", 0, 1, 0, false, "download\nphoto\n", "character varying|20|\n", {}},
		{"columns", 1, 0, 0, false, "download\nmediaserver\nphoto\n", "character varying|64|\n", {}},
		{"dump refused", 0, 0, 1, false, "download\nmediaserver\nphoto\n",
		 "character varying|20|\n", {}},
		{"dump taken", 0, 0, 1, true, "download\nmediaserver\nphoto\n", "character varying|20|\n",
		 {"download.sql", "photo.sql"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Removes the previous row's dumps and index log so they cannot satisfy this row's checks.
		testkit::Shell("rm -rf /volume1/@pgsql_upgrade /tmp/zepaindex.calls");
		// By default pg_dump is the PostgreSQL 15 binary, which the "dump refused" row shows
		// leaves no dump.
		testkit::Shell("ln -sf /usr/lib/postgresql/15/bin/pg_dump /usr/zepa/pgsql/bin/pg_dump");
		// Unlinking first makes WriteFile create a new file instead of writing through the link
		// into the real binary. The wrapper rebuilds its arguments without -o, so "-C -o -U admin
		// photo" becomes "-C -U admin photo".
		if (c.oldPgDump && unlink("/usr/zepa/pgsql/bin/pg_dump") == 0)
			testkit::WriteFile("/usr/zepa/pgsql/bin/pg_dump",
			                   "#!/bin/sh\n"
			                   "for a; do shift; [ \"$a\" = -o ] || set -- \"$@\" \"$a\"; done\n"
			                   "exec /usr/lib/postgresql/15/bin/pg_dump \"$@\"\n",
			                   0755);
		Flags(c.photo, c.drop, c.dump);
		log_.Clear();

		EXPECT_EQ(UpdatePhotoDatabase(), 0);

		EXPECT_EQ(Databases(), c.databases);
		EXPECT_EQ(Column("photo_image", "timetaken"), c.timetaken);
		EXPECT_EQ(PgsqlServer::Query("photo", "SELECT id, path, timetaken FROM photo_image "
		                                      "ORDER BY id"),
		          kPhotoRows);
		// The expected list is in name order, download.sql before photo.sql.
		EXPECT_EQ(testkit::ListDir("/volume1/@pgsql_upgrade"), c.dumps);
		for (const auto &name : c.dumps) {
			// The database name is the file name up to its first dot, so photo.sql must contain
			// CREATE DATABASE photo and the photo_image table.
			std::string db = name.substr(0, name.find('.'));
			std::string text = testkit::ReadFile("/volume1/@pgsql_upgrade/" + name).value_or("");
			EXPECT_NE(text.find("CREATE DATABASE " + db), std::string::npos) << name;
			EXPECT_NE(text.find(db == "photo" ? "CREATE TABLE public.photo_image"
			                                  : "CREATE TABLE public.download_queue"),
			          std::string::npos)
			    << name;
		}
		// Only bit 2 selects the video tables. In the "video tables only" row, 2 & 2 is nonzero,
		// so one logged failure is expected; in the "columns" row, 1 & 2 is 0.
		EXPECT_EQ(Failed(kCreateVideoComment, 1), c.photo & 2 ? 1 : 0);
		EXPECT_EQ(testkit::ReadFile("/tmp/zepaindex.calls").value_or(""), "-R all\n");

		// As it was, for the rows after it.
		if (c.drop) {
			// Recreates mediaserver empty, since later rows only check that it exists.
			ASSERT_EQ(PgsqlServer::Query("postgres", "CREATE DATABASE mediaserver"), "");
		}
		if (c.photo & 1) {
			// Undoes the column changes so later rows start from varchar(20) and no admin column.
			// The ASSERT ends the test if this restore fails.
			ASSERT_EQ(PgsqlServer::Query("photo", "ALTER TABLE photo_image ALTER timetaken TYPE "
			                                      "varchar(20); ALTER TABLE photo_user DROP "
			                                      "COLUMN admin"),
			          "");
		}
	}
}

} // namespace
