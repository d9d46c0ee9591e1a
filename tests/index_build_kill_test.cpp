// The first build of each index (users, groups, shares) killed at each of its file calls,
// as a reader that makes the index is killed: in a fresh process afterwards every user,
// group and share reads as before, and a new share keeps every section of smb.conf.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_list.h"
#include "samba_probe.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

// A copy of this program started with ZEPA_INDEX_BUILD set to user, group or share reads
// that index as a user change or an enumeration does, making it when it is missing, and
// exits, before the tests' own entry point runs: the builder that the sweep kills.
static const int gBuilderChild = [] {
	const char *which = getenv("ZEPA_INDEX_BUILD");
	if (which == nullptr)
		return 0;
	int32_t rc = -1;
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	if (strcmp(which, "user") == 0) {
		rc = ZEPAUserEnum(&list, USER_ENUM_LOCAL);
	} else if (strcmp(which, "group") == 0) {
		ZEPAGROUP *group = nullptr;
		rc = ZEPAGroupGet("users", &group);
		ZEPAGroupFree(group);
	} else if (strcmp(which, "share") == 0) {
		rc = ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL | SHARE_ENUM_USB | SHARE_ENUM_ESATA);
	}
	MOLBSzListFree(list);
	_exit(rc >= 0 ? 0 : 1);
}();

namespace {

namespace users = testkit::users;

constexpr int kShareCount = 20;
// Enough users and groups that each index spans several pages, whose writes a kill can
// come between.
constexpr int kExtraUsers = 150;
constexpr int kExtraGroups = 30;

std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

// [global] and twenty shares whose lists name users and groups of the fixture.
std::string SmbConf()
{
	std::string conf = "[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n\tserver string=box\n";
	for (int i = 0; i < kShareCount; i++) {
		const std::string n = std::to_string(i);
		conf += "[share" + n + "]\n\tcomment=\"Share " + n + "\"\n\tpath=/volume1/share" + n +
		        "\n\tguest ok=no\n\tbrowseable=yes\n\tread list=nobody,bob,@staff,nobody\n"
		        "\twrite list=nobody,Alice,nobody\n\tinvalid users=nobody,nobody\n\twriteable=no\n";
	}
	return conf;
}

void Lay()
{
	testkit::Shell("rm -rf /tmp/.db.* /tmp/lock");
	testkit::MakeDirs("/tmp/lock");
	users::LayAccounts(false, true);
	std::string passwd = users::kPasswd, shadow = std::string(users::kShadow) + "\n";
	for (int i = 0; i < kExtraUsers; i++) {
		const std::string n = "user" + std::to_string(1000 + i);
		passwd += n + ":x:" + std::to_string(2000 + i) + ":100:" + n + ":/home/" + n + ":/bin/sh\n";
		shadow += n + ":$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n";
	}
	testkit::WriteFile("/etc/passwd", passwd);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	std::string group = "#$_@GID__INDEX@_$65537$\nroot:x:0:\nusers:x:100:admin,bob\n"
	                    "staff:x:65536:nobody,Alice,bob,nobody\nsales:x:65537:nobody,carol,nobody\n";
	std::string desc = "staff:The staff\nsales:Sales people\n";
	for (int i = 0; i < kExtraGroups; i++) {
		const std::string n = "team" + std::to_string(100 + i);
		group += n + ":x:" + std::to_string(66000 + i) + ":nobody,user" + std::to_string(1000 + i) +
		         ",nobody\n";
		desc += n + ":Team " + std::to_string(i) + "\n";
	}
	testkit::WriteFile("/etc/group", group);
	testkit::WriteFile("/etc/group_desc", desc);
	testkit::WriteFile(ZEPA_SMB_CONF_PATH, SmbConf());
}

std::string Joined(MOLBSZLIST *list, int32_t count)
{
	std::vector<std::string> names;
	for (int32_t i = 0; list != nullptr && i < count; i++)
		names.push_back(SzMOLBSzListGet(list, i));
	std::sort(names.begin(), names.end());
	std::string out;
	for (const std::string &n : names)
		out += n + ",";
	return out;
}

// What a fresh process reads from the indexes, then the outcome of a new share made as
// the share operations make one (set, then dump).
std::string ReadAndAddShare()
{
	std::string out;
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	int32_t n = ZEPAUserEnum(&list, USER_ENUM_LOCAL);
	out += "users " + std::to_string(n) + ": " + Joined(list, n) + "\n";
	MOLBSzListFree(list);
	list = PslMOLBSzListAlloc(512);
	n = ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL | SHARE_ENUM_USB | SHARE_ENUM_ESATA);
	out += "shares " + std::to_string(n) + ": " + Joined(list, n) + "\n";
	MOLBSzListFree(list);
	std::vector<std::string> groups = {"users", "staff", "sales"};
	for (int i = 0; i < kExtraGroups; i++)
		groups.push_back("team" + std::to_string(100 + i));
	for (const std::string &name : groups) {
		ZEPAGROUP *group = nullptr;
		out += "group " + name + ":";
		if (ZEPAGroupGet(name.c_str(), &group) == 0) {
			for (char **m = group->ppszMember; *m != nullptr; m++)
				out += std::string(" ") + *m;
		} else {
			out += " failed";
		}
		out += "\n";
		ZEPAGroupFree(group);
	}
	ZEPASHAREDB *db = ZEPAShareDBOpen();
	if (db == nullptr) {
		out += "share index not opened\n";
		return out;
	}
	char name[] = "added", path[] = "/volume1/added", empty[] = "";
	ZEPASHARE share = {};
	share.szName = name;
	share.szPath = path;
	share.szComment = share.szInvalidUsers = share.szWriteList = share.szReadList = empty;
	share.fType = SHARE_FTYPE_NO_GUEST;
	share.browseable = 1;
	out += "set " + std::to_string(ZEPAShareDBSet(db, nullptr, &share)) + "\n";
	out += "dump " + std::to_string(ZEPAShareDBDump(db)) + "\n";
	ZEPAShareDBClose(db);
	return out;
}

// ReadAndAddShare in a process of its own, which holds no index open from before.
std::string InFreshProcess()
{
	unlink("/tmp/report");
	pid_t pid = fork();
	if (pid == 0) {
		std::string report = ReadAndAddShare();
		FILE *f = fopen("/tmp/report", "w");
		if (f != nullptr) {
			fputs(report.c_str(), f);
			fclose(f);
		}
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return Read("/tmp/report");
}

// Runs this program as the builder of one index under strace with the given options;
// its exit status, or -1 when a signal ended it.
int Build(const std::string &which, const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	return testkit::RunTraced(options, self, {{"ZEPA_INDEX_BUILD", which}});
}

// The calls that change what a build leaves on disk.
const char kCalls[] = "open,openat,creat,write,writev,pwrite64,fsync,fdatasync,ftruncate,rename,"
                      "renameat,renameat2,unlink,unlinkat,mkdir";

// strace options that stop only at those calls on the files of one index, live or
// temporary, and on their folder.
std::vector<std::string> OnIndexFiles(const std::string &which)
{
	std::vector<std::string> options = {"-P", "/tmp"};
	auto add = [&](const std::string &path) {
		options.push_back("-P");
		options.push_back(path);
	};
	if (which == "share") {
		add(ZEPA_SHARE_DB_PATH);
		add(ZEPA_SHARE_DB_TMP_PATH);
		return options;
	}
	const std::vector<std::string> suffixes =
		which == "user" ? std::vector<std::string>{".name.0844", ".misc.0844", ".shadow.0844",
		                                           ".smb.0844", ".uid.0844"}
		                : std::vector<std::string>{".name.0844", ".id.0844", ".desc.0844"};
	for (const std::string &base : {"/tmp/.db." + which, "/tmp/.db." + which + ".tmp"}) {
		for (const std::string &suffix : suffixes)
			add(base + suffix);
	}
	return options;
}

std::vector<std::string> Options(const std::string &which, std::vector<std::string> more)
{
	std::vector<std::string> options = OnIndexFiles(which);
	options.push_back("-e");
	options.push_back(std::string("trace=") + kCalls);
	options.insert(options.end(), more.begin(), more.end());
	return options;
}

// One stop of the sweep: strace counts the calls of each kind apart, so a stop is the
// nth call of its kind.
struct Stop {
	std::string call;
	int nth;
};

// The stops of a build that is not killed, in the order they come.
std::vector<Stop> Stops(const std::string &which)
{
	std::vector<Stop> stops;
	if (Build(which, Options(which, {"-o", "/tmp/trace"})) != 0)
		return stops;
	std::map<std::string, int> seen;
	std::string trace = Read("/tmp/trace");
	for (size_t at = 0, end; at < trace.size(); at = end + 1) {
		end = trace.find('\n', at);
		if (end == std::string::npos)
			end = trace.size();
		const std::string line = trace.substr(at, end - at);
		const size_t paren = line.find('(');
		if (line.empty() || line[0] < 'a' || line[0] > 'z' || paren == std::string::npos)
			continue;
		const std::string call = line.substr(0, paren);
		stops.push_back({call, ++seen[call]});
	}
	return stops;
}

// The indexes a build of the given one reads are there before it runs.
void BuildWhatItReads(const std::string &which)
{
	if (which != "user") {
		ASSERT_EQ(Build("user", {"-o", "/dev/null", "-e", "trace=none"}), 0);
	}
	if (which == "share") {
		ASSERT_EQ(Build("group", {"-o", "/dev/null", "-e", "trace=none"}), 0);
	}
}

constexpr int kShards = 4;

// The stops are shared among the shards, so that each stays well within its time; each
// kill is judged against a build that was not killed, in a fresh process: the same users,
// groups and shares, and the same smb.conf once a share is added.
class IndexBuildKill : public testing::TestWithParam<std::tuple<const char *, int>> {};

TEST_P(IndexBuildKill, KilledFirstBuildLosesNothing)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the builder";
#endif
	const std::string which = std::get<0>(GetParam());
	const int shard = std::get<1>(GetParam());

	// What a build that was not killed gives, judged by Samba's own parser.
	Lay();
	BuildWhatItReads(which);
	ASSERT_EQ(Build(which, {"-o", "/dev/null", "-e", "trace=none"}), 0);
	const std::string expected = InFreshProcess();
	ASSERT_NE(expected.find("users " + std::to_string(7 + kExtraUsers) + ": "), std::string::npos)
		<< expected;
	ASSERT_NE(expected.find("shares " + std::to_string(kShareCount) + ": "), std::string::npos)
		<< expected;
	ASSERT_NE(expected.find("set 0\ndump 0\n"), std::string::npos) << expected;
	const std::string conf = Read(ZEPA_SMB_CONF_PATH);
	const auto parsed = testkit::samba::Testparm(ZEPA_SMB_CONF_PATH);
	ASSERT_EQ(parsed.at("!").at("status"), "0") << conf;
	EXPECT_EQ(parsed.count("global"), 1u) << conf;
	EXPECT_EQ(parsed.count("added"), 1u) << conf;
	for (int i = 0; i < kShareCount; i++)
		EXPECT_EQ(parsed.count("share" + std::to_string(i)), 1u) << i << conf;

	Lay();
	BuildWhatItReads(which);
	const std::vector<Stop> stops = Stops(which);
	ASSERT_GT(stops.size(), 5u);
	for (size_t i = shard; i < stops.size(); i += kShards) {
		const Stop &stop = stops[i];
		SCOPED_TRACE(which + " build killed at stop " + std::to_string(i + 1) + " of " +
		             std::to_string(stops.size()) + ", " + stop.call + " #" + std::to_string(stop.nth));
		Lay();
		BuildWhatItReads(which);
		const int rc = Build(which, Options(which, {"-o", "/dev/null", "-e",
		                                            "inject=" + stop.call + ":signal=KILL:when=" +
		                                                std::to_string(stop.nth)}));
		EXPECT_EQ(rc, -1) << "not killed";
		EXPECT_EQ(InFreshProcess(), expected);
		EXPECT_EQ(Read(ZEPA_SMB_CONF_PATH), conf);
		if (HasFailure())
			break;
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, IndexBuildKill,
                         testing::Combine(testing::Values("user", "group", "share"),
                                          testing::Range(0, kShards)),
                         [](const auto &info) {
	                         return std::string(std::get<0>(info.param)) + "_" +
	                                std::to_string(std::get<1>(info.param));
                         });

// A share index whose meta records never reached the disk, as a killed build leaves it:
// the open builds it again from smb.conf (or fails), never hands it out as it is.
TEST(ShareIndexWithoutMeta, OpenRebuildsIt)
{
	const struct {
		const char *what;
		bool shares, flag, stamp;
	} cases[] = {
		{"an empty index", false, false, false},
		{"the shares alone", true, false, false},
		{"the shares and the flag", true, true, false},
		{"the shares and the stamp", true, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Lay();
		ZEPAUserDBClose(ZEPAUserDBOpen());
		ZEPAGroupDBClose(ZEPAGroupDBOpen());
		if (c.shares) {
			ZEPASHAREDB *built = nullptr;
			ASSERT_EQ(ZEPAShareDBOpenFile(&built, "/tmp/built"), 1);
			if (!c.flag) {
				ASSERT_EQ(ZEPABDbDelete(built->pDb, ZEPABDB_KEY_DEPRECATED, ZEPABDB_KEY_DEPRECATED_LEN), 0);
			}
			if (!c.stamp) {
				ASSERT_EQ(ZEPABDbDelete(built->pDb, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN), 0);
			}
			ZEPAShareDBClose(built);
			ASSERT_EQ(rename("/tmp/built", ZEPA_SHARE_DB_PATH), 0);
		} else {
			ZEPABDbClose(ZEPABDbOpen(ZEPA_SHARE_DB_PATH, O_RDWR | O_CREAT, 0));
		}
		MOLBErrorSet(0);
		ZEPASHAREDB *db = ZEPAShareDBOpen();
		ASSERT_NE(db, nullptr) << std::hex << MOLBErrorGet();
		ZEPASHAREENUMOPS ops = {nullptr, [](ZEPASHAREENUMOPS *, ZEPASHARE *, int32_t) { return 0; },
		                        nullptr};
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		EXPECT_EQ(ZEPAShareDBEnumInternal(db, &list, &ops, nullptr, 1), kShareCount);
		MOLBSzListFree(list);
		EXPECT_EQ(ZEPABDbDeprecatedGet(db->pDb), 0);
		EXPECT_EQ(ZEPAShareDBCheckAndRebuild(&db), 0);
		ZEPAShareDBClose(db);
	}
}

// A build that another process is running is waited for, not raced: its temporary stays
// while its flock is held, and once the holder is gone (as a killed builder goes) the
// file it left is removed and the index built whole.
TEST(IndexBuildClaim, RunningBuildIsAwaitedLeftoverIsRemoved)
{
	testkit::NoHang guard(30);
	Lay();
	ZEPAUserDBClose(ZEPAUserDBOpen());
	ZEPAGroupDBClose(ZEPAGroupDBOpen());
	auto holder = std::make_unique<testkit::HeldLock>(ZEPA_SHARE_DB_TMP_PATH, true);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		const int32_t n = ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL);
		MOLBSzListFree(list);
		_exit(n == kShareCount ? 0 : 1);
	}
	usleep(300 * 1000);
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the build did not wait";
	EXPECT_TRUE(testkit::Exists(ZEPA_SHARE_DB_TMP_PATH));
	holder.reset();
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_TMP_PATH));
	EXPECT_TRUE(testkit::Exists(ZEPA_SHARE_DB_PATH));
}

// A group index whose stamp cannot be read vouches for nothing: the open builds it again
// from /etc/group instead of handing out what it holds.
TEST(GroupIndexUnverified, OpenRebuildsIt)
{
	Lay();
	ZEPAGroupDBClose(ZEPAGroupDBOpen());
	testkit::WriteFile("/etc/group", Read("/etc/group") + "late:x:67000:nobody,bob,nobody\n");
	ZEPABDB *name = ZEPABDbOpen("/tmp/.db.group.name.0844", O_RDWR, 0);
	ASSERT_NE(name, nullptr);
	ASSERT_EQ(ZEPABDbSet(name, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN, "??", 2), 0);
	ZEPABDbClose(name);
	ZEPAGROUPDB *db = ZEPAGroupDBOpen();
	ASSERT_NE(db, nullptr) << std::hex << MOLBErrorGet();
	EXPECT_EQ(ZEPAGroupDBCheckExists(db, "LATE", 4, nullptr, 0), 1);
	EXPECT_EQ(ZEPAGroupDBCheckExists(db, "TEAM129", 7, nullptr, 0), 1);
	ZEPAGroupDBClose(db);
}

// A link or a FIFO planted where a build claims its first temporary is removed as it
// is, never followed or opened, and the build goes on.
TEST(IndexBuildClaim, PlantedTemporaryIsNeverFollowed)
{
	testkit::NoHang guard(30);
	const std::string shadow = "root:*:19000:0:99999:7:::\n";
	const struct {
		const char *what, *temp;
		int (*open)();
	} cases[] = {
		{"users", "/tmp/.db.user.tmp.name.0844", [] { return ZEPAUserDBClose(ZEPAUserDBOpen()); }},
		{"groups", "/tmp/.db.group.tmp.name.0844",
		 [] {
			 ZEPAGroupDBClose(ZEPAGroupDBOpen());
			 return 0;
		 }},
		{"shares", ZEPA_SHARE_DB_TMP_PATH,
		 [] {
			 ZEPAShareDBClose(ZEPAShareDBOpen());
			 return 0;
		 }},
	};
	for (const auto &c : cases) {
		for (bool fifo : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (fifo ? " fifo" : " symlink"));
			Lay();
			testkit::WriteFile("/tmp/victim", shadow, 0600);
			if (fifo) {
				ASSERT_EQ(mkfifo(c.temp, 0666), 0);
			} else {
				ASSERT_EQ(symlink("/tmp/victim", c.temp), 0);
			}
			ASSERT_EQ(lchown(c.temp, 1000, 1000), 0);
			c.open();
			EXPECT_EQ(Read("/tmp/victim"), shadow);
			EXPECT_FALSE(testkit::Exists(c.temp));
			EXPECT_EQ(InFreshProcess().find("failed"), std::string::npos);
		}
	}
}

} // namespace
