// The user database at 10,000 users (or --users N): ZEPAUserGet by name against glibc's
// getpwnam on the same /etc/passwd, and a full rebuild of the five index files from the
// text files against db5.3_load of the same records. Prints the times, their ratios and
// the peak resident memory.
//   user_db_bench [--users N]
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_users.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

// Both lookup loops walk the same list of this many names, and each loop's total time is divided
// by this count to give a per-call average.
constexpr int kLookups = 4000;
// Each suffix names one of the five index files: the dump reads /tmp/.db.user plus the suffix, and
// the load writes /tmp/load/db plus the same suffix.
const char *const kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"};

} // namespace

int main(int argc, char **argv)
{
	// Exit status 2 is for refusing to run or bad arguments; 1 is for a lookup or command that
	// failed.
	if (!bench::InSandbox(argv[0]))
		return 2;
	int users = 10000;
	if (!bench::ParseArgs(argc, argv, nullptr, {{"--users", &users}}))
		return 2;
	bench::LayUsers({users, true, "DOM"});
	// With only "files" sources, getpwnam reads the same /etc/passwd that LayUsers wrote, so both
	// sides search the same records.
	testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n", 0644);
	// The fixed seed gives the same name list on every run, and each index is random() % users, so
	// it lies in 0..users-1.
	std::mt19937 random(13);
	std::vector<std::string> names;
	for (int i = 0; i < kLookups; i++)
		names.push_back(bench::UserName(static_cast<int>(random() % users)));

	// This first call is timed on its own, because the output reports it as building the index;
	// the loop below then measures only lookups made after that.
	auto t0 = std::chrono::steady_clock::now();
	ZEPAUSER *pUser = nullptr;
	if (ZEPAUserGet(names[0].c_str(), &pUser) != 0) {
		fprintf(stderr, "user_db_bench: first lookup failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	ZEPAUserFree(pUser);
	const double firstBuild = bench::Seconds(t0);

	t0 = std::chrono::steady_clock::now();
	for (const std::string &n : names) {
		pUser = nullptr;
		// The name check runs only if the call succeeded, so a call that returns the wrong record
		// also fails the run.
		if (ZEPAUserGet(n.c_str(), &pUser) != 0 || strcmp(pUser->szName, n.c_str()) != 0) {
			fprintf(stderr, "user_db_bench: lookup of %s failed\n", n.c_str());
			return 1;
		}
		ZEPAUserFree(pUser);
	}
	// A per-call average: for example, 0.2 s over 4000 lookups gives 50 us.
	const double ours = bench::Seconds(t0) / kLookups;

	t0 = std::chrono::steady_clock::now();
	for (const std::string &n : names) {
		// getpwnam returns a pointer to static storage that the next call may overwrite, so
		// nothing is freed here.
		struct passwd *pw = getpwnam(n.c_str());
		if (pw == nullptr || strcmp(pw->pw_name, n.c_str()) != 0) {
			fprintf(stderr, "user_db_bench: getpwnam(%s) failed\n", n.c_str());
			return 1;
		}
	}
	const double glibc = bench::Seconds(t0) / kLookups;

	t0 = std::chrono::steady_clock::now();
	if (ZEPAUserDBRebuild() != 0) {
		fprintf(stderr, "user_db_bench: rebuild failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	const double rebuild = bench::Seconds(t0);

	// The same records through Berkeley DB's own loader.
	testkit::MakeDirs("/tmp/load");
	// All dumps happen before the clock starts, so only db5.3_load is timed.
	for (const char *suffix : kSuffixes) {
		std::string cmd = std::string("db5.3_dump -f /tmp/load/dump") + suffix + " /tmp/.db.user" + suffix;
		if (testkit::Shell(cmd) != 0) {
			fprintf(stderr, "user_db_bench: %s failed\n", cmd.c_str());
			return 1;
		}
	}
	t0 = std::chrono::steady_clock::now();
	for (const char *suffix : kSuffixes) {
		std::string cmd = std::string("db5.3_load -f /tmp/load/dump") + suffix + " /tmp/load/db" + suffix;
		if (testkit::Shell(cmd) != 0) {
			fprintf(stderr, "user_db_bench: %s failed\n", cmd.c_str());
			return 1;
		}
	}
	const double load = bench::Seconds(t0);

	printf("users: %d, lookups: %d\n", users, kLookups);
	printf("first ZEPAUserGet (builds the index): %.1f ms\n", firstBuild * 1e3);
	printf("ZEPAUserGet by name: %.1f us per call\n", ours * 1e6);
	printf("getpwnam:            %.1f us per call\n", glibc * 1e6);
	// A value above 1 means ZEPAUserGet was faster per call.
	printf("getpwnam / ZEPAUserGet: %.1f\n", glibc / ours);
	printf("rebuild of the five indexes: %.1f ms\n", rebuild * 1e3);
	printf("db5.3_load of the same records: %.1f ms\n", load * 1e3);
	// A value below 1 means the rebuild was quicker than the loader.
	printf("rebuild / db5.3_load: %.2f\n", rebuild / load);
	printf("peak resident memory: %ld KiB\n", bench::HighWaterKiB());
	return 0;
}
