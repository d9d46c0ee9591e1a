// Attacks on the index handle's reservation: a program that reads users, shares and
// groups beside another program's written, undumped user index handle (and so reads
// private copies built from the committed files) is killed at every few of its calls;
// the holder itself is killed with its handle open. Nothing of either may stay: no copy
// of an index under /tmp, no record, no write of the handle; the box reads and changes
// as before, and pwck, grpck and testparm find the files sound.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_share.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

using testkit::ReadTrace;
using namespace testkit::accounts;

const char kBegin[] = "/zepa-attack-begins";
const char kEnd[] = "/zepa-attack-ends";

void Lay()
{
	LayFolders(kChangeTraces);
	// erin, whom the holder renames, stands in no group or share list
	AccountTexts texts = BoxTexts(true, kBoxGroup, std::string("[global]\n\tsecurity=user\n") + kBoxSmbDocs);
	texts.passwd += "erin:x:1032:100:Erin:/var/services/homes/erin:/bin/sh\n";
	texts.shadow += "erin:$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n";
	texts.smbPasswd += "erin:1032:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000004:\n";
	WriteAccounts(texts, 1700000000);
	BuildIndexes("bob", "docs", "staff");
}

// Index copies a reader builds beside another program's open change: "/tmp/.db.KIND.tmpPID..."
// (the live sets' own temporaries are "/tmp/.db.KIND.tmp.*").
std::string Copies()
{
	std::string out;
	for (const std::string &name : testkit::ListDir("/tmp")) {
		const size_t at = name.find(".tmp");
		if (name.rfind(".db.", 0) == 0 && at != std::string::npos && at + 4 < name.size() &&
		    isdigit(static_cast<unsigned char>(name[at + 4])))
			out += "/tmp/" + name + "\n";
	}
	return out;
}

bool UserStands(const char *name)
{
	ZEPAUSER *u = nullptr;
	const int rc = ZEPAUserGet(name, &u);
	if (u)
		ZEPAUserFree(u);
	return rc == 0;
}

// What a reader does: a user, a share and a group, each read from a copy while another
// program's handle change is open.
int Reads()
{
	ZEPASHARE *share = nullptr;
	ZEPAGROUP *group = nullptr;
	const bool ok = UserStands("Alice") && ZEPAShareGet("docs", &share) == 0 &&
	                ZEPAGroupGet("staff", &group) == 0;
	if (share)
		ZEPAShareFree(share);
	if (group)
		ZEPAGroupFree(group);
	return ok ? 0 : -1;
}

const testkit::Child kReader("AttackReader", [](const std::string &) {
	return testkit::BetweenMarks(kBegin, kEnd, Reads);
});

// A program with erin renamed through its user index, not dumped; it waits for a byte on
// the pipe, then dumps (when asked with 'd') or is left to be killed.
struct Holder {
	pid_t pid = -1;
	int go[2] = {-1, -1}, back[2] = {-1, -1};

	bool Start()
	{
		if (pipe(go) != 0 || pipe(back) != 0)
			return false;
		fflush(nullptr);
		pid = fork();
		if (pid == 0) {
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			UserRecord erika("erika", "$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00", 1032, 100);
			const char ready = db && ZEPAUserDBSet(db, "ERIN", 4, &erika.u) == 0 ? 'r' : 'f';
			(void)!write(back[1], &ready, 1);
			char c = 0;
			if (read(go[0], &c, 1) != 1 || c != 'd')
				_exit(7);
			const int rc = ZEPAUserDBDump(db);
			ZEPAUserDBClose(db);
			_exit(rc == 0 ? 0 : 1);
		}
		char ready = 0;
		return pid > 0 && read(back[0], &ready, 1) == 1 && ready == 'r';
	}
	// 0 when the dump succeeded
	int Dump()
	{
		const char c = 'd';
		(void)!write(go[1], &c, 1);
		return End();
	}
	void Kill()
	{
		kill(pid, SIGKILL);
		End();
	}
	int End()
	{
		int status = 0;
		waitpid(pid, &status, 0);
		for (int fd : {go[0], go[1], back[0], back[1]})
			close(fd);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
};

double Since(const struct timespec &from)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return double(now.tv_sec - from.tv_sec) + double(now.tv_nsec - from.tv_nsec) / 1e9;
}

// After the holder's end: the state is whole (bob renamed or not), a create is answered
// at once, and nothing of a reader or of the handle stays.
void ExpectWhole(bool renamed, const char *when)
{
	SCOPED_TRACE(when);
	EXPECT_EQ(renamed, UserStands("erika"));
	EXPECT_EQ(!renamed, UserStands("erin"));
	EXPECT_EQ(0, Reads()) << Code();
	struct timespec t0;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	EXPECT_EQ(0, NextChange()) << Code();
	EXPECT_LT(Since(t0), 4.0);
	ExpectJudged(when);
	EXPECT_EQ("", Leftovers());
	EXPECT_EQ("", Copies());
}

} // namespace

// A reader killed at every few calls of its reads beside another program's open handle
// leaves no index copy once the holder has ended and one more operation has run; the
// holder's dump (or its kill) ends as it would alone.
TEST(AttackReservation, ReaderKilledBesideAnOpenHandleLeavesNoCopy)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the reader";
#endif
	Lay();
	Holder traced;
	ASSERT_TRUE(traced.Start()) << Code();
	ASSERT_EQ(0, testkit::RunTraced({"-o", "/tmp/attack.trace"}, testkit::Self(), {},
	                                testkit::ChildArgs("AttackReader")));
	ASSERT_EQ(0, traced.Dump());
	const testkit::TracedRun trace = ReadTrace(Read("/tmp/attack.trace"), kBegin, kEnd);
	unlink("/tmp/attack.trace");
	ASSERT_GT(trace.stops.size(), 20u);

	// some 24 points spread over the reads; each with its own holder
	const size_t points = 24;
	const size_t step = std::max<size_t>(1, trace.stops.size() / points);
	int killed = 0;
	for (size_t i = step / 2; i < trace.stops.size(); i += step) {
		const testkit::TracedStop &at = trace.stops[i];
		SCOPED_TRACE("reader killed at " + at.call + " #" + std::to_string(at.nth));
		Lay();
		Holder holder;
		ASSERT_TRUE(holder.Start()) << Code();
		const int rc = testkit::RunTraced(testkit::KillOptions(at), testkit::Self(), {},
		                                  testkit::ChildArgs("AttackReader"));
		killed += rc == -1;
		const bool dump = i % 2 == 0;
		if (dump)
			EXPECT_EQ(0, holder.Dump()) << "the holder's dump failed beside a killed reader";
		else
			holder.Kill();
		ExpectWhole(dump, dump ? "after the dump" : "after the holder's kill");
	}
	EXPECT_GT(killed, 0);
}
