// What the key=value and line writers meet beside the file they replace or create: things
// planted at a name shaped like their temporaries, a killed writer's leftover, a second
// writer at once, a kill at any call. Nothing planted is followed, opened or removed, the
// leftover goes, and the file is always the old one or the new one.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_file.h"
#include "testkit.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kDir[] = "/etc/zepawriters";
const char kPath[] = "/etc/zepawriters/box.conf";
const char kName[] = "box.conf";
// Shaped as the writers' own "NAME.XXXXXX" temporaries are.
const char kBeside[] = "/etc/zepawriters/box.conf.Ab12Cd";
const char kBesideName[] = "box.conf.Ab12Cd";
const char kVictim[] = "/tmp/victim";
const char kQuoted[] = "%s=\"%s\"\n";
const std::string kOld = "a=1\nkey=\"old\"\n";

struct Writer {
	const char *name;
	std::function<int32_t()> run;
};

const std::vector<Writer> &Writers()
{
	static const std::vector<Writer> writers = {
		{"SetKeyValue", [] { return MOLBFileSetKeyValue(kPath, "key", "new", kQuoted); }},
		{"SetLine", [] { return MOLBFileSetLine(kPath, "key", "key=\"new\"", 0); }},
		// Keyed, so that it rewrites: an append at the end is made in place, with no temporary.
		{"AddLine", [] { return MOLBFileAddLine(kPath, "a", "added=1", OP_ADD_AFTER); }},
	};
	return writers;
}

// The writer in a child, so that a FIFO opened by mistake hangs only the child: its
// result, -100 when it did not end on its own, and the error code it left.
std::pair<int, int> RunApart(const Writer &w)
{
	int codes[2];
	if (pipe(codes) != 0)
		return {-101, 0};
	pid_t pid = fork();
	if (pid == 0) {
		close(codes[0]);
		alarm(20);
		MOLBErrorSet(0);
		int32_t rc = w.run();
		int32_t code = MOLBErrorGet();
		if (write(codes[1], &code, sizeof code) != sizeof code)
			_exit(101);
		_exit(rc < 0 ? 200 : rc);
	}
	close(codes[1]);
	int status = 0;
	waitpid(pid, &status, 0);
	int32_t code = 0;
	if (read(codes[0], &code, sizeof code) != sizeof code)
		code = -1;
	close(codes[0]);
	if (!WIFEXITED(status))
		return {-100, code};
	int rc = WEXITSTATUS(status);
	return {rc == 200 ? -1 : rc, code};
}

void Reset(bool existing)
{
	testkit::Shell(std::string("rm -rf ") + kDir + " " + kVictim);
	testkit::MakeDirs(kDir);
	if (existing)
		WriteFile(kPath, kOld, 0640);
	WriteFile(kVictim, "victim\n", 0644);
}

enum Kind { kLink, kFifo, kHardLink, kForeign, kLeftover };
const char *const kKindNames[] = {"symlink outside", "FIFO", "hard link", "foreign file",
                                  "killed writer's leftover"};

void Plant(Kind kind)
{
	switch (kind) {
	case kLink:
		ASSERT_EQ(symlink(kVictim, kBeside), 0);
		break;
	case kFifo:
		ASSERT_EQ(mkfifo(kBeside, 0600), 0);
		break;
	case kHardLink:
		// A link in the same folder: /tmp may be another file system.
		WriteFile("/etc/zepawriters/victim", "victim\n", 0600);
		ASSERT_EQ(link("/etc/zepawriters/victim", kBeside), 0);
		break;
	case kForeign:
		WriteFile(kBeside, "someone's\n", 0600);
		ASSERT_EQ(chown(kBeside, 1234, 1234), 0);
		break;
	case kLeftover:
		WriteFile(kBeside, "key=\"half", 0600);
		break;
	}
}

std::string Describe(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return "<none>";
	std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
	                std::to_string(st.st_nlink) + " " + std::to_string(st.st_ino);
	if (S_ISLNK(st.st_mode)) {
		char target[256] = {};
		if (readlink(path.c_str(), target, sizeof target - 1) > 0)
			d += std::string(" -> ") + target;
	} else if (S_ISREG(st.st_mode)) {
		d += " " + ReadFile(path).value_or("?");
	}
	return d;
}

// Each writer, on an existing file and on a missing one, beside each planted thing: the
// result and the file are those of a run with nothing planted; what was planted is as it
// was, but for a killed writer's leftover, which goes.
TEST(FileWriterPlanted, WritersBesideWhatIsPlanted)
{
	for (const Writer &w : Writers()) {
		for (bool existing : {true, false}) {
			SCOPED_TRACE(std::string(w.name) + (existing ? " on the file" : " creating it"));
			Reset(existing);
			const std::pair<int, int> clean = RunApart(w);
			ASSERT_EQ(clean.first, 1);
			if (existing) {
				ASSERT_NE(ReadFile(kPath).value_or(""), kOld) << "the writer changed nothing";
			}
			const std::string want = ReadFile(kPath).value_or("<missing>");
			const std::string wantMeta = Describe(kPath).substr(0, Describe(kPath).find(' '));
			for (Kind kind : {kLink, kFifo, kHardLink, kForeign, kLeftover}) {
				SCOPED_TRACE(kKindNames[kind]);
				Reset(existing);
				ASSERT_NO_FATAL_FAILURE(Plant(kind));
				const std::string planted = Describe(kBeside), victim = Describe(kVictim);
				const std::pair<int, int> got = RunApart(w);
				EXPECT_EQ(got.first, 1) << std::hex << got.second;
				EXPECT_EQ(ReadFile(kPath).value_or("<missing>"), want);
				EXPECT_EQ(Describe(kPath).substr(0, Describe(kPath).find(' ')), wantMeta);
				EXPECT_EQ(Describe(kVictim), victim);
				std::vector<std::string> names = {kName};
				if (kind == kHardLink)
					names.push_back("victim");
				if (kind == kLeftover) {
					EXPECT_FALSE(testkit::Exists(kBeside));
				} else {
					EXPECT_EQ(Describe(kBeside), planted);
					names.push_back(kBesideName);
				}
				std::sort(names.begin(), names.end());
				EXPECT_EQ(testkit::ListDir(kDir), names);
			}
		}
	}
}

// Two processes set their own key and a shared one, many times, with no lock between
// them: whatever one rename drops of the other's update, every result is a success, the
// file is always whole lines of the known keys with the untouched line kept, and no
// temporary stays.
TEST(FileWriterConcurrency, TwoKeyValueWritersAtOnce)
{
	for (bool existing : {true, false}) {
		SCOPED_TRACE(existing ? "on the file" : "creating it");
		Reset(existing);
		std::vector<pid_t> pids;
		for (int child = 0; child < 2; child++) {
			pid_t pid = fork();
			ASSERT_GE(pid, 0);
			if (pid == 0) {
				int failed = 0;
				const std::string own = "w" + std::to_string(child);
				for (int i = 0; i < 150; i++) {
					const std::string value = std::to_string(i);
					failed += MOLBFileSetKeyValue(kPath, own.c_str(), value.c_str(), kQuoted) != 1;
					failed += MOLBFileSetKeyValue(kPath, "both", (own + value).c_str(), kQuoted) != 1;
				}
				_exit(failed > 100 ? 100 : failed);
			}
			pids.push_back(pid);
		}
		for (pid_t pid : pids) {
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		const std::string text = ReadFile(kPath).value_or("");
		const std::regex line("(a=1|key=\"old\"|w[01]=\"[0-9]+\"|both=\"w[01][0-9]+\")");
		std::set<std::string> keys;
		size_t at = 0;
		while (at < text.size()) {
			size_t end = text.find('\n', at);
			ASSERT_NE(end, std::string::npos) << text;
			const std::string l = text.substr(at, end - at);
			EXPECT_TRUE(std::regex_match(l, line)) << l;
			EXPECT_TRUE(keys.insert(l.substr(0, l.find('='))).second) << text;
			at = end + 1;
		}
		if (existing) {
			EXPECT_EQ(text.rfind(kOld, 0), 0u) << text;
		}
		EXPECT_TRUE(keys.count("both")) << text;
		EXPECT_EQ(testkit::ListDir(kDir), std::vector<std::string>{kName});
		// The last write of each, run alone, stands.
		ASSERT_EQ(MOLBFileSetKeyValue(kPath, "w0", "last", kQuoted), 1);
		EXPECT_NE(ReadFile(kPath).value_or("").find("w0=\"last\"\n"), std::string::npos);
	}
}

// The writer that the kill sweep stops under strace: one key set on the file, between
// two marks that the sweep finds in the trace.
const testkit::Child kWriter("FileWriterWrite", [](const std::string &) {
	access("/zepa-sweep-begins", F_OK);
	int32_t rc = MOLBFileSetKeyValue(kPath, "key", "new", kQuoted);
	access("/zepa-sweep-ends", F_OK);
	return rc == 1 ? 0 : 1;
});

// A writer killed at each of its calls in turn, rewriting the file or creating it: the
// file is the old one (or still missing) or the new one whole, and the next write goes
// through and leaves nothing beside it.
TEST(FileWriterKill, KeyValueWriterKilledAtEachCall)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	const std::string self = testkit::Self();
	ASSERT_FALSE(self.empty());
	auto run = [&](const std::vector<std::string> &options) {
		return testkit::RunTraced(options, self, {}, testkit::ChildArgs("FileWriterWrite"));
	};
	for (bool existing : {true, false}) {
		SCOPED_TRACE(existing ? "rewriting" : "creating");
		Reset(existing);
		ASSERT_EQ(run({"-o", "/tmp/write.trace", "-e", "trace=%file,%desc"}), 0);
		const std::string added = ReadFile(kPath).value_or("<missing>");
		ASSERT_EQ(added, existing ? "a=1\nkey=\"new\"\n" : "key=\"new\"\n");
		const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
			ReadFile("/tmp/write.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
		ASSERT_GT(stops.size(), 5u);
		int killed = 0;
		for (const testkit::TracedStop &at : stops) {
			SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth) + ": " + at.line);
			Reset(existing);
			const int rc = run(testkit::KillOptions(at));
			EXPECT_TRUE(rc == -1 || rc == 0) << rc;
			killed += rc == -1;
			const std::optional<std::string> now = ReadFile(kPath);
			if (existing) {
				EXPECT_TRUE(now == kOld || now == added) << now.value_or("<missing>");
			} else {
				EXPECT_TRUE(!now || now == added) << *now;
			}
			EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "next", kQuoted), 1);
			EXPECT_EQ(ReadFile(kPath).value_or(""), existing ? "a=1\nkey=\"next\"\n" : "key=\"next\"\n");
			EXPECT_EQ(testkit::ListDir(kDir), std::vector<std::string>{kName});
		}
		EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
		RecordProperty(existing ? "stops_rewriting" : "stops_creating", static_cast<int>(stops.size()));
	}
}

} // namespace
