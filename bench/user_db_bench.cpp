// The user database at 10,000 users: ZEPAUserGet by name against glibc's getpwnam on the
// same /etc/passwd, and a full rebuild of the five index files from the text files
// against db5.3_load of the same records. Prints the times, their ratios and the peak
// resident memory.
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

constexpr int kUsers = 10000;
constexpr int kLookups = 4000;
const char *const kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"};

std::string Name(int i)
{
	return "user" + std::to_string(i);
}

void Lay()
{
	std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n";
	std::string misc = "# record user misc, format \"user_name:user_privilege:user_mail\"\n", smb;
	for (int i = 0; i < kUsers; i++) {
		const std::string n = Name(i), uid = std::to_string(1026 + i);
		passwd += n + ":x:" + uid + ":100:User " + n + ":/var/services/homes/" + n + ":/bin/sh\n";
		shadow += n + ":$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n";
		misc += n + ":0:" + n + "@example.com\n";
		smb += n + ":" + uid +
		       ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n";
	}
	testkit::MakeDirs("/usr/zepa/etc/private");
	testkit::WriteFile("/etc/passwd", passwd, 0644);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	testkit::WriteFile("/etc/zepauser.conf", misc, 0644);
	testkit::WriteFile("/usr/zepa/etc/private/smbpasswd", smb, 0600);
	testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n\tworkgroup=DOM\n", 0644);
	testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n", 0644);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"20000\"\n", 0644);
	testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n", 0644);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long HighWaterKiB()
{
	FILE *in = fopen("/proc/self/status", "r");
	long kib = 0;
	char line[256];
	while (in && fgets(line, sizeof line, in)) {
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	}
	if (in)
		fclose(in);
	return kib;
}

} // namespace

int main(int, char **argv)
{
	struct statfs st;
	const char *marker = getenv("ZEPA_SANDBOX");
	if (!marker || strcmp(marker, "1") != 0 || statfs("/etc", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "%s: refusing to run outside the test sandbox (scripts/bench)\n", argv[0]);
		return 2;
	}
	Lay();
	std::mt19937 random(13);
	std::vector<std::string> names;
	for (int i = 0; i < kLookups; i++)
		names.push_back(Name(static_cast<int>(random() % kUsers)));

	auto t0 = std::chrono::steady_clock::now();
	ZEPAUSER *pUser = nullptr;
	if (ZEPAUserGet(names[0].c_str(), &pUser) != 0) {
		fprintf(stderr, "user_db_bench: first lookup failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	ZEPAUserFree(pUser);
	const double firstBuild = Seconds(t0);

	t0 = std::chrono::steady_clock::now();
	for (const std::string &n : names) {
		pUser = nullptr;
		if (ZEPAUserGet(n.c_str(), &pUser) != 0 || strcmp(pUser->szName, n.c_str()) != 0) {
			fprintf(stderr, "user_db_bench: lookup of %s failed\n", n.c_str());
			return 1;
		}
		ZEPAUserFree(pUser);
	}
	const double ours = Seconds(t0) / kLookups;

	t0 = std::chrono::steady_clock::now();
	for (const std::string &n : names) {
		struct passwd *pw = getpwnam(n.c_str());
		if (pw == nullptr || strcmp(pw->pw_name, n.c_str()) != 0) {
			fprintf(stderr, "user_db_bench: getpwnam(%s) failed\n", n.c_str());
			return 1;
		}
	}
	const double glibc = Seconds(t0) / kLookups;

	t0 = std::chrono::steady_clock::now();
	if (ZEPAUserDBRebuild() != 0) {
		fprintf(stderr, "user_db_bench: rebuild failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	const double rebuild = Seconds(t0);

	// The same records through Berkeley DB's own loader.
	testkit::MakeDirs("/tmp/load");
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
	const double load = Seconds(t0);

	printf("users: %d, lookups: %d\n", kUsers, kLookups);
	printf("first ZEPAUserGet (builds the index): %.1f ms\n", firstBuild * 1e3);
	printf("ZEPAUserGet by name: %.1f us per call\n", ours * 1e6);
	printf("getpwnam:            %.1f us per call\n", glibc * 1e6);
	printf("getpwnam / ZEPAUserGet: %.1f\n", glibc / ours);
	printf("rebuild of the five indexes: %.1f ms\n", rebuild * 1e3);
	printf("db5.3_load of the same records: %.1f ms\n", load * 1e3);
	printf("rebuild / db5.3_load: %.2f\n", rebuild / load);
	printf("peak resident memory: %ld KiB\n", HighWaterKiB());
	return 0;
}
