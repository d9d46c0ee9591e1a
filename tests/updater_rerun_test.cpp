// A whole update of the demo's appliance (scripts/demo-appliance: build 660 with its
// users, shares, USB and network backups and schedules, eth0 at MTU 9000, to build 800),
// killed at points spread over each phase (fix-ups, flash, configuration and the end),
// then run again with the same package: right after the kill the system's own tools
// accept the account files, smb.conf and the crontab, and the second run ends with 0 and
// leaves every file, mode and owner, and the flash, as one uninterrupted update does. A
// kill between the flash and the configuration phase followed by a boot of the new flash
// ends the same way.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "demo_appliance.h"
#include "cron_probe.h"
#include "flash_package.h"
#include "samba_probe.h"
#include "testkit.h"
#include "updater_run.h"
#include "zepa_user.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using testkit::flash::FisImages;
using testkit::flash::FisOldFlash;
using testkit::flash::FisWindows;
using testkit::flash::kFisOld;

using namespace testkit::demo;

const std::string kPackage = upd::kPackageDir;

int RunUpdater()
{
	return upd::Run(kPackage + "/updater").status;
}

// The phases of one update, each a range of its calls.
struct Phases {
	std::vector<Call> calls;
	size_t fixups, flash, written, config;
};

// Every system call of one uninterrupted update, and where its phases begin: the
// progress texts "A:100", "P:0", the last "P:100" and "C:0" are written as each begins.
Phases TraceUpdate()
{
	Phases p{};
	LayAppliance();
	p.calls = Trace(kPackage + "/updater", 32);
	auto find = [&](const std::string &progress) {
		for (size_t i = 0; i < p.calls.size(); i++) {
			if (p.calls[i].name == "write" &&
			    p.calls[i].line.find(", \"" + progress + ":") != std::string::npos)
				return i;
		}
		ADD_FAILURE() << "no progress " << progress << " in the trace";
		return p.calls.size();
	};
	p.fixups = find("A") + 1;
	p.flash = find("P:0");
	p.config = find("C:0");
	// The verification reaches "P:100" too: the driver's own comes last, after the record
	// says the flash is written.
	for (p.written = p.config; p.written > p.flash; p.written--) {
		if (p.calls[p.written].name == "write" &&
		    p.calls[p.written].line.find(", \"P:100:") != std::string::npos)
			break;
	}
	// "A:100" is the last 'A' text: the first write of "A:" found is "A:0".
	for (size_t i = p.flash; i-- > 0;) {
		if (p.calls[i].name == "write" && p.calls[i].line.find(", \"A:100:") != std::string::npos) {
			p.fixups = i + 1;
			break;
		}
	}
	return p;
}

// The updater killed as it enters the call; false when the run reached its end instead.
bool Killed(const Call &c)
{
	return testkit::demo::Killed(kPackage + "/updater", c);
}

// The files as the system's own tools read them right after the kill. A kill inside an
// account change leaves its record: the files are then judged once the next account
// operation (here a read) has rolled the change back, as it does for every reader. True
// when one was open.
bool ExpectToolsAccept(testkit::Syslog &log)
{
	const bool open = testkit::Exists("/etc/.zepa_account_txn");
	if (open) {
		ZEPAUSER *user = nullptr;
		EXPECT_GE(ZEPAUserGet("root", &user), 0);
		ZEPAUserFree(user);
		EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
	}
	SCOPED_TRACE(open ? "after the roll-back of the account change the kill cut off"
	                  : "right after the kill");
	EXPECT_EQ(testkit::Shell("pwck -r -q /etc/passwd /etc/shadow > /run/pwck.out 2>&1"), 0)
	    << testkit::ReadFile("/run/pwck.out").value_or("") << testkit::ReadFile("/etc/passwd").value_or("");
	EXPECT_EQ(testkit::Shell("grpck -r /etc/group > /run/grpck.out 2>&1"), 0)
	    << testkit::ReadFile("/run/grpck.out").value_or("") << testkit::ReadFile("/etc/group").value_or("");
	EXPECT_EQ(testkit::samba::Testparm("/usr/zepa/etc/smb.conf")["!"]["status"], "0")
	    << testkit::ReadFile("/usr/zepa/etc/smb.conf").value_or("");
	EXPECT_TRUE(testkit::CronLoadedCleanly(log)) << testkit::ReadFile("/etc/crontab").value_or("");
	return open;
}

// The second run finished what the first began: nothing of the update is left over.
void ExpectFinished()
{
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.state"));
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.mtu"));
	EXPECT_FALSE(testkit::Exists(upd::kMessage)) << testkit::ReadFile(upd::kMessage).value_or("");
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""), "R:0:        ");
	EXPECT_NE(testkit::ReadFile("/etc/zepainfo.conf").value_or("").find("eth0_mtu=\"9000\"\n"),
	          std::string::npos);
}

// A kill point costs two updates of the whole appliance: 24 shards keep the longest
// case under half its time-out on a loaded machine.
constexpr int kShards = 24;
constexpr int kPointsPerPhase = 120; // over all shards
constexpr int kBootPoints = 24;

class UpdateRerun : public testing::TestWithParam<int> {
protected:
	testkit::Syslog log;
};

TEST_P(UpdateRerun, KillAnywhereThenTheSamePackageAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	ASSERT_LT(p.fixups, p.flash);
	ASSERT_LT(p.flash, p.written);
	ASSERT_LT(p.written, p.config);
	const std::pair<const char *, std::pair<size_t, size_t>> phases[] = {
		{"fix-ups", {p.fixups, p.flash}},
		{"flash", {p.flash, p.written}},
		{"configuration and end", {p.written, p.calls.size()}},
	};
	int killed = 0, points = 0, inChange = 0;
	const int step = kShards * testkit::KillPointStride();
	for (const auto &[phase, range] : phases) {
		auto [from, to] = range;
		for (int k = GetParam(); k < kPointsPerPhase; k += step) {
			const Call &c = p.calls[from + (to - from) * k / kPointsPerPhase];
			SCOPED_TRACE(std::string(phase) + ": killed at " + c.line);
			LayAppliance();
			points++;
			if (!Killed(c))
				continue;
			killed++;
			inChange += ExpectToolsAccept(log);
			ASSERT_EQ(RunUpdater(), 0);
			ExpectFinished();
			ExpectSameTree(reference, Snapshot());
		}
	}
	// The runs repeat the traced one call for call but for a few calls of their own.
	EXPECT_GE(killed, points - 1);
	printf("%d of %d points killed, %d inside an account change\n", killed, points, inChange);
}

// Killed once the new flash is whole and before the configuration is (at its first calls
// and inside it), then the new flash booted: its system says build 800 and /tmp starts
// empty. The same package refuses nothing: the configuration phase runs now.
TEST_P(UpdateRerun, KillAfterTheFlashThenABoot)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	ASSERT_LT(p.written, p.config);
	// From just after the record says the flash is written to the middle of the
	// configuration phase.
	size_t from = p.written, to = p.config + (p.calls.size() - p.config) / 2;
	for (int k = GetParam(); k < kBootPoints; k += kShards * testkit::KillPointStride()) {
		const Call &c = p.calls[from + (to - from) * k / kBootPoints];
		SCOPED_TRACE("killed at " + c.line);
		LayAppliance();
		if (!Killed(c))
			continue;
		testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
		ASSERT_EQ(RunUpdater(), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectFinished();
		ExpectSameTree(reference, Snapshot());
	}
}

// Every call from the one that creates the file the USB backup migration writes (or its
// temporary) to the last that names it, and from the first that names a configuration
// backup's "@app" folder to the move into it: the file appears whole or not at all, and
// the folder gets its mode also when a killed run made it.
TEST_P(UpdateRerun, KillWhereAFileOrFolderIsCreated)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	struct Window {
		const char *name, *first; // the calls that name it; the first must hold this too
		size_t after;             // calls past the last that names it
	};
	for (const Window &w : {Window{"zepalocalbkp.conf", "O_CREAT", 1},
	                        Window{"\"@app\"", "", 4}}) {
		size_t from = p.calls.size(), to = 0;
		for (size_t i = p.fixups; i < p.flash; i++) {
			const std::string &line = p.calls[i].line;
			if (line.find(w.name) == std::string::npos)
				continue;
			if (from == p.calls.size() && line.find(w.first) != std::string::npos)
				from = i;
			to = i + w.after;
		}
		ASSERT_LT(from, to) << w.name;
		for (size_t i = from + GetParam(); i < to; i += kShards * testkit::KillPointStride()) {
			SCOPED_TRACE(std::string("killed at ") + p.calls[i].line);
			LayAppliance();
			if (!Killed(p.calls[i]))
				continue;
			auto local = testkit::ReadFile("/etc/zepalocalbkp.conf");
			EXPECT_TRUE(!local || local->find("[MyBackupSet]\n") == 0) << *local;
			ASSERT_EQ(RunUpdater(), 0);
			ExpectFinished();
			ExpectSameTree(reference, Snapshot());
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, UpdateRerun, testing::Range(0, kShards));

int RunGroupUpdate()
{
	return upd::Run(kPackage + "/updater", {"-g"}).status;
}

void ExpectNoRecord()
{
	for (const char *name : {"/b@ckup", "/b@ckup.state", "/b@ckup.mtu", "/b@ckup.conf",
	                         "/b@ckup.conf.state"})
		EXPECT_FALSE(testkit::Exists(kPackage + name)) << name;
	EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_records"));
}

// A normal run killed once its record says the flash is written, as its configuration
// phase begins, or right after its record says the update completed; then, the box not
// restarted or restarted on the new flash, a group update of the same package and a normal
// run again. The group update never writes into the killed run's record: it ends 0 with no
// record left, and the normal run after it ends as after the same three runs uninterrupted
// (0, or 10 on the new flash: the package is no longer newer), never with code 4.
TEST(UpdateRerunGroup, GroupUpdateAfterAKilledRunLeavesNoRecord)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	auto boot = [] {
		testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
	};
	Phases p = TraceUpdate();
	size_t completed = p.calls.size();
	for (size_t i = p.config; i < p.calls.size(); i++) {
		if (p.calls[i].name == "rename" &&
		    p.calls[i].line.find("b@ckup.state\"") != std::string::npos) {
			completed = i + 1;
			break;
		}
	}
	ASSERT_LT(completed, p.calls.size());
	const std::pair<const char *, size_t> points[] = {
		{"flash written recorded", p.written},
		{"configuration phase begins", p.config},
		{"update completed recorded", completed},
	};
	for (bool booted : {false, true}) {
		LayAppliance();
		ASSERT_EQ(RunUpdater(), 0);
		if (booted)
			boot();
		ASSERT_EQ(RunGroupUpdate(), 0);
		const int again = booted ? 10 : 0;
		ASSERT_EQ(RunUpdater(), again);
		const Tree reference = Snapshot();
		for (const auto &[name, at] : points) {
			const Call &c = p.calls[at];
			SCOPED_TRACE(std::string(name) + (booted ? ", the new flash booted" : "") +
			             ": killed at " + c.line);
			LayAppliance();
			ASSERT_TRUE(Killed(c));
			if (booted)
				boot();
			ASSERT_EQ(RunGroupUpdate(), 0) << testkit::ReadFile(upd::kLog).value_or("");
			ExpectNoRecord();
			EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_owed"));
			ASSERT_EQ(RunUpdater(), again) << testkit::ReadFile(upd::kLog).value_or("")
			                               << testkit::ReadFile(upd::kMessage).value_or("");
			if (!booted)
				ExpectFinished();
			ExpectNoRecord();
			ExpectSameTree(reference, Snapshot());
		}
	}
}

} // namespace

namespace {

// The group update after a run killed as its configuration phase begins, itself killed up
// to its flash phase (the old flash put back from the killed run's backup and that backup
// settled): at every call that names a record or the backup, and the one after it, and at
// points spread over the rest; then run again and a normal run after it: no record is left
// and the end is that of the three runs uninterrupted. Killed at every one of its some 900
// calls it ends so too; the spread keeps each shard within its time.
constexpr size_t kGroupShards = 8;
constexpr size_t kGroupSpread = 64;

class UpdateRerunGroupKill : public testing::TestWithParam<int> {};

TEST_P(UpdateRerunGroupKill, GroupUpdateKilledAfterAKilledRun)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	ASSERT_EQ(RunGroupUpdate(), 0);
	ASSERT_EQ(RunUpdater(), 0);
	const Tree reference = Snapshot();
	const Phases p = TraceUpdate();
	const Call configStart = p.calls[p.config];
	LayAppliance();
	ASSERT_TRUE(Killed(configStart));
	ASSERT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", "32"}, kPackage + "/updater", {}, {"-g"}), 0);
	std::vector<Call> calls;
	{
		std::map<std::string, size_t> seen;
		static const std::regex call(R"(^([a-z_0-9]+)\()");
		std::string text = testkit::ReadFile("/run/trace").value_or("");
		for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
			std::string line = text.substr(at, end - at);
			std::smatch m;
			if (std::regex_search(line, m, call))
				calls.push_back({m[1], ++seen[m[1]], line});
		}
	}
	size_t end = 0;
	while (end < calls.size() && !(calls[end].name == "write" &&
	                               calls[end].line.find(", \"P:0:") != std::string::npos))
		end++;
	ASSERT_LT(end, calls.size());
	auto names = [&](size_t i) {
		return calls[i].line.find("b@ckup") != std::string::npos ||
		       calls[i].line.find(".zepa_update_") != std::string::npos;
	};
	std::vector<size_t> points;
	for (size_t i = 0; i < end; i++) {
		if (names(i) || (i > 0 && names(i - 1)) || i % (end / kGroupSpread + 1) == 0)
			points.push_back(i);
	}
	int killed = 0;
	for (size_t k = GetParam(); k < points.size(); k += kGroupShards * testkit::KillPointStride()) {
		const Call &c = calls[points[k]];
		SCOPED_TRACE("group update killed at " + c.line);
		LayAppliance();
		ASSERT_TRUE(Killed(configStart));
		if (testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + c.name, "-e",
		                        "inject=" + c.name + ":signal=KILL:when=" + std::to_string(c.nth)},
		                       kPackage + "/updater", {}, {"-g"}) != -1)
			continue;
		killed++;
		ASSERT_EQ(RunGroupUpdate(), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectNoRecord();
		ASSERT_EQ(RunUpdater(), 0) << testkit::ReadFile(upd::kLog).value_or("")
		                           << testkit::ReadFile(upd::kMessage).value_or("");
		ExpectFinished();
		ExpectSameTree(reference, Snapshot());
	}
	EXPECT_GT(killed, 0);
	printf("%d points killed of the %zu calls up to the group update's flash phase\n", killed, end);
}

INSTANTIATE_TEST_SUITE_P(Shard, UpdateRerunGroupKill, testing::Range(0, (int)kGroupShards));

} // namespace

namespace {

// What a traced run made or moved and synced, in order: a file or folder made or renamed
// into a folder (and the folder a rename took it from), a folder's fsync, and the removal
// of a record of the update (the kept files', the flash backup's, the owed phase's).
struct Durable {
	enum Kind { kMade, kSynced, kRecordGone } kind;
	std::string folder, path; // path: what was made (kMade)
	std::string line;
	bool source = false; // the name a rename took away
};

// "5</var/services/x>" -> "/var/services/x"; a quoted name -> its text.
std::string FdPath(const std::string &arg)
{
	size_t lt = arg.find('<'), gt = arg.rfind('>');
	return lt == std::string::npos || gt == std::string::npos || gt < lt ? ""
	                                                                      : arg.substr(lt + 1, gt - lt - 1);
}

std::string Folder(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The arguments of a traced call, split at the top-level commas.
std::vector<std::string> Args(const std::string &line)
{
	std::vector<std::string> args;
	size_t open = line.find('(');
	std::string cur;
	bool quoted = false;
	int depth = 0;
	for (size_t i = open + 1; i < line.size(); i++) {
		char c = line[i];
		if (quoted) {
			cur += c;
			if (c == '\\' && i + 1 < line.size())
				cur += line[++i];
			else if (c == '"')
				quoted = false;
			continue;
		}
		if (c == '"')
			quoted = true;
		else if (c == '(' || c == '[' || c == '{' || c == '<')
			depth++;
		else if (c == ']' || c == '}' || c == '>')
			depth--;
		else if (c == ')' && depth-- == 0) {
			args.push_back(cur);
			break;
		}
		if (c == ',' && depth == 0) {
			args.push_back(cur);
			cur.clear();
			while (i + 1 < line.size() && line[i + 1] == ' ')
				i++;
			continue;
		}
		cur += c;
	}
	return args;
}

// A name relative to a descriptor's folder (or the package folder, the updater's own).
std::string PathAt(const std::string &dirArg, const std::string &nameArg)
{
	std::string name = nameArg.size() >= 2 ? nameArg.substr(1, nameArg.size() - 2) : nameArg;
	if (!name.empty() && name[0] == '/')
		return name;
	std::string dir = dirArg.rfind("AT_FDCWD", 0) == 0 ? kPackage : FdPath(dirArg);
	return dir + "/" + name;
}

std::vector<Durable> DurableEvents(const std::string &trace)
{
	std::vector<Durable> out;
	static const std::regex call(R"(^(?:\d+ +)?([a-z0-9_]+)\((.*)\) += (-?\d+))");
	for (size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
		const std::string line = trace.substr(at, end - at);
		std::smatch m;
		if (!std::regex_search(line, m, call) || m[3] == "-1")
			continue;
		const std::string name = m[1];
		const std::vector<std::string> a = Args(line.substr(line.find(name)));
		auto made = [&](const std::string &path) { out.push_back({Durable::kMade, Folder(path), path, line}); };
		if (name == "fsync" && a.size() == 1) {
			out.push_back({Durable::kSynced, FdPath(a[0]), "", line});
		} else if ((name == "rename" && a.size() == 2) ||
		           ((name == "renameat" || name == "renameat2") && a.size() >= 4)) {
			std::string from = name == "rename" ? PathAt("AT_FDCWD", a[0]) : PathAt(a[0], a[1]);
			std::string to = name == "rename" ? PathAt("AT_FDCWD", a[1]) : PathAt(a[2], a[3]);
			made(to);
			if (Folder(from) != Folder(to))
				out.push_back({Durable::kMade, Folder(from), from, line, true});
		} else if (name == "mkdir" && !a.empty()) {
			made(PathAt("AT_FDCWD", a[0]));
		} else if (name == "mkdirat" && a.size() >= 2) {
			made(PathAt(a[0], a[1]));
		} else if ((name == "open" || name == "openat") && line.find("O_CREAT") != std::string::npos) {
			made(name == "open" ? PathAt("AT_FDCWD", a[0]) : PathAt(a[0], a[1]));
		} else if (name == "unlink" || name == "unlinkat") {
			std::string path = name == "unlink" ? PathAt("AT_FDCWD", a[0]) : PathAt(a[0], a[1]);
			for (const char *record : {"/b@ckup.conf.state", "/b@ckup.state", "/.zepa_update_owed"}) {
				if (path.size() > strlen(record) &&
				    path.compare(path.size() - strlen(record), strlen(record), record) == 0)
					out.push_back({Durable::kRecordGone, Folder(path), path, line});
			}
		}
	}
	return out;
}

// Every file or folder that a run made or moved and that stands once it ends (under the
// folders that outlive a restart), and every folder a rename took a name from, is synced
// with its folder after the change and before the next record of the update goes.
void ExpectMadeDurable(const std::string &trace)
{
	const std::vector<Durable> events = DurableEvents(trace);
	int checked = 0;
	for (size_t i = 0; i < events.size(); i++) {
		const Durable &e = events[i];
		if (e.kind != Durable::kMade)
			continue;
		bool kept = false;
		for (const char *root : {"/etc/", "/var/services/", "/volume1/", "/.NormalShutdown"})
			kept = kept || e.path.rfind(root, 0) == 0;
		if (!kept || e.path.find("/b@ckup") != std::string::npos)
			continue;
		// what stands once the run ends; a folder a rename took a name from, always
		struct stat st;
		if (!e.source && lstat(e.path.c_str(), &st) != 0)
			continue;
		size_t j = i + 1;
		bool synced = false;
		for (; j < events.size() && events[j].kind != Durable::kRecordGone; j++)
			synced = synced || (events[j].kind == Durable::kSynced && events[j].folder == e.folder);
		if (j == events.size())
			continue; // no record goes after it
		checked++;
		EXPECT_TRUE(synced) << e.folder << " not synced after\n  " << e.line << "\nbefore\n  "
		                    << events[j].line;
	}
	EXPECT_GT(checked, 0);
}

} // namespace

// A whole update traced with every process it starts, a run killed as its flash phase
// begins then its rerun, and a rerun whose flash write fails (20): the made "@app", the
// configuration backups moved into it and back out, the marker of a clean shutdown, and
// every other file the update makes or moves, reach the disk with their folder before the
// record that speaks for them goes.
TEST(UpdateDurable, EveryCreationAndRenameIsSyncedBeforeItsRecordGoes)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const std::vector<std::string> traced = {"-f", "-y", "-s", "256", "-o", "/run/durable", "-e",
	                                         "trace=fsync,rename,renameat,renameat2,mkdir,mkdirat,"
	                                         "open,openat,unlink,unlinkat"};
	LayAppliance();
	ASSERT_EQ(testkit::RunTraced(traced, kPackage + "/updater"), 0);
	const std::string whole = testkit::ReadFile("/run/durable").value_or("");
	for (const char *made : {"mkdirat(", "@app", "configbackup.cfz", "/.NormalShutdown"})
		EXPECT_NE(whole.find(made), std::string::npos) << made;
	{
		SCOPED_TRACE("whole update");
		ExpectMadeDurable(whole);
	}

	LayAppliance();
	Phases p = TraceUpdate();
	LayAppliance();
	ASSERT_TRUE(Killed(p.calls[p.flash]));
	ASSERT_EQ(testkit::RunTraced(traced, kPackage + "/updater"), 0);
	{
		SCOPED_TRACE("rerun after a kill at the flash phase");
		ExpectMadeDurable(testkit::ReadFile("/run/durable").value_or(""));
	}

	LayAppliance();
	ap::Set("faults", "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n");
	ASSERT_EQ(testkit::RunTraced(traced, kPackage + "/updater"), 20);
	const std::string failed = testkit::ReadFile("/run/durable").value_or("");
	EXPECT_NE(failed.find("renameat(") , std::string::npos);
	{
		SCOPED_TRACE("flash write failed");
		ExpectMadeDurable(failed);
	}
}
