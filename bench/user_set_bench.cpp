// User changes at 10,000 users: one more user through ZEPAUserSet against shadow-utils'
// useradd plus chpasswd doing the same, and 100 users in one ZEPAUserSetMulti against
// 100 ZEPAUserSet calls. Prints the times, their ratios and the peak resident memory.
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include <chrono>
#include <string>
#include <vector>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_user.h"

namespace {

constexpr int kUsers = 10000;
constexpr int kRounds = 10;
constexpr int kBatch = 100;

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
		smb += n + ":" + uid +
		       ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n";
	}
	testkit::MakeDirs("/usr/zepa/etc/private");
	testkit::WriteFile("/etc/passwd", passwd, 0644);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	testkit::WriteFile("/etc/group", "#$_@GID__INDEX@_$65536$\nusers:x:100:\nsmmsp:x:25:\n", 0644);
	testkit::WriteFile("/etc/gshadow", "users:!::\nsmmsp:!::\n", 0600);
	testkit::WriteFile("/etc/zepauser.conf", misc, 0644);
	testkit::WriteFile("/usr/zepa/etc/private/smbpasswd", smb, 0600);
	testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n", 0644);
	testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n", 0644);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"20000\"\n", 0644);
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

struct User {
	std::string name, passwd = "Pw-123456";
	ZEPAUSER u{};
	// The users of the box fill the range of chosen uids: each gets its own.
	User(std::string n, int uid) : name(std::move(n))
	{
		u.szName = name.data();
		u.szPasswd = passwd.data();
		u.uid = uid;
		u.gid = 100;
		u.szGecos = const_cast<char *>("");
		u.szHome = const_cast<char *>("");
		u.szShell = const_cast<char *>("");
		u.szMail = const_cast<char *>("");
	}
};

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
	ZEPAUSER *first = nullptr;
	if (ZEPAUserGet("user0", &first) != 0) {
		fprintf(stderr, "user_set_bench: index build failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	ZEPAUserFree(first);

	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < kRounds; i++) {
		User u("extra" + std::to_string(i), 20000 + i);
		if (ZEPAUserSet(nullptr, &u.u) != 0) {
			fprintf(stderr, "user_set_bench: ZEPAUserSet failed (0x%04X)\n", MOLBErrorGet());
			return 1;
		}
	}
	const double ours = Seconds(t0) / kRounds;

	t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < kRounds; i++) {
		const std::string n = "tool" + std::to_string(i);
		const std::string cmd = "useradd -M -N -g 100 -u " + std::to_string(23000 + i) + " -s /bin/sh " + n + " && echo '" + n +
		                        ":Pw-123456' | chpasswd -c MD5";
		if (testkit::Shell(cmd) != 0) {
			fprintf(stderr, "user_set_bench: %s failed\n", cmd.c_str());
			return 1;
		}
	}
	const double tools = Seconds(t0) / kRounds;

	std::vector<User> batch;
	batch.reserve(kBatch);
	std::vector<ZEPAUSER *> records;
	std::vector<char *> olds(kBatch, nullptr);
	for (int i = 0; i < kBatch; i++) {
		batch.emplace_back("multi" + std::to_string(i), 21000 + i);
		records.push_back(&batch.back().u);
	}
	t0 = std::chrono::steady_clock::now();
	if (ZEPAUserSetMulti(olds.data(), records.data(), kBatch) != 0) {
		fprintf(stderr, "user_set_bench: ZEPAUserSetMulti failed (0x%04X)\n", MOLBErrorGet());
		return 1;
	}
	const double multi = Seconds(t0);

	t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < kBatch; i++) {
		User u("single" + std::to_string(i), 22000 + i);
		if (ZEPAUserSet(nullptr, &u.u) != 0) {
			fprintf(stderr, "user_set_bench: ZEPAUserSet failed (0x%04X)\n", MOLBErrorGet());
			return 1;
		}
	}
	const double singles = Seconds(t0);

	printf("users: %d\n", kUsers);
	printf("ZEPAUserSet of one more user: %.1f ms\n", ours * 1e3);
	printf("useradd + chpasswd of one more user: %.1f ms\n", tools * 1e3);
	printf("ZEPAUserSet / (useradd + chpasswd): %.2f\n", ours / tools);
	printf("%d users in one ZEPAUserSetMulti: %.1f ms\n", kBatch, multi * 1e3);
	printf("%d ZEPAUserSet calls: %.1f ms\n", kBatch, singles * 1e3);
	printf("%d calls / one batch: %.1f\n", kBatch, singles / multi);
	printf("peak resident memory: %ld KiB\n", HighWaterKiB());
	return 0;
}
