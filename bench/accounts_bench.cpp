// Groups and shares at 10,000 users (or --users N), 500 groups and 200 shares whose lists
// name thousands of users: a user rename carried into every share list and group (at a
// quarter, half and all of the users, lists as long in proportion, so one sees the cost
// follow the lists), then a full rebuild and dump of the group files and of smb.conf.
// Prints the times and the peak resident memory.
//   accounts_bench [ROUNDS] [--users N]
#include <ctype.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "bench_common.h"
#include "file_lock_held.h"
#include "testkit.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user_list.h"

namespace {

constexpr int kGroups = 500;
constexpr int kShares = 200;
constexpr int kMaxRounds = 50;
// lock_pw, lock_gr and lock_smb: what a rename's caller holds around the list updates
constexpr int32_t kAccountLocks = MOLB_LOCK_ACCOUNTS;

std::string Name(int i)
{
	return "user" + std::to_string(i);
}

std::string NewName(int round)
{
	return "renamed" + std::to_string(round);
}

std::string Upper(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	return s;
}

// Users, plus the names the renames give (the user database knows them already); user i
// is in every 25th group and in the write or read list of every 5th share, the invalid
// users of every 50th. Returns how many names the lists hold.
long Lay(int users)
{
	long listed = 0;
	std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n";
	std::string misc = "# record user misc, format \"user_name:user_privilege:user_mail\"\n", smb;
	auto add = [&](const std::string &n, int uid) {
		const std::string id = std::to_string(uid);
		passwd += n + ":x:" + id + ":100:User " + n + ":/var/services/homes/" + n + ":/bin/sh\n";
		shadow += n + ":$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n";
		misc += n + ":0:" + n + "@example.com\n";
		smb += n + ":" + id +
		       ":E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n";
	};
	for (int i = 0; i < users; i++)
		add(Name(i), 1026 + i);
	for (int r = 0; r < kMaxRounds; r++)
		add(NewName(r), 1026 + users + r);

	std::string group = "root:x:0:\nusers:x:100:\n", desc = "# descriptions\n";
	for (int g = 0; g < kGroups; g++) {
		const std::string n = "group" + std::to_string(g);
		group += n + ":x:" + std::to_string(65536 + g) + ":";
		const char *sep = "";
		for (int i = g % 25; i < users; i += 25, sep = ",", listed++)
			group += sep + Name(i);
		group += "\n";
		desc += n + ":Group number " + std::to_string(g) + "\n";
	}

	std::string conf = "[global]\n\tsecurity = user\n\tworkgroup = ZEPAGROUP\n";
	for (int s = 0; s < kShares; s++) {
		std::string lists[3];
		for (int i = 0; i < users; i++) {
			int which = (i + s) % 50 == 2 ? 0 : (i + s) % 5 == 0 ? 1 : (i + s) % 5 == 1 ? 2 : -1;
			if (which < 0)
				continue;
			lists[which] += (lists[which].empty() ? "" : ",") + Name(i);
			listed++;
		}
		const std::string n = "share" + std::to_string(s);
		conf += "[" + n + "]\n\tcomment = share " + std::to_string(s) + "\n\tpath = /volume1/" + n +
		        "\n\tinvalid users = " + lists[0] + "\n\twrite list = " + lists[1] + "\n\tread list = " +
		        lists[2] + "\n\tguest ok = no\n\twriteable = no\n\tbrowseable = yes\n";
	}

	testkit::MakeDirs("/usr/zepa/etc/private");
	testkit::WriteFile("/etc/passwd", passwd, 0644);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	testkit::WriteFile("/etc/zepauser.conf", misc, 0644);
	testkit::WriteFile("/usr/zepa/etc/private/smbpasswd", smb, 0600);
	testkit::WriteFile("/etc/group", group, 0644);
	testkit::WriteFile("/etc/group_desc", desc, 0644);
	testkit::WriteFile(ZEPA_SMB_CONF_PATH, conf, 0644);
	testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n", 0644);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxaccounts=\"20000\"\n", 0644);
	testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n", 0644);
	// indexes of the previous scale would pass for fresh within the same second
	testkit::Shell("rm -f /tmp/.db.*");
	return listed;
}

int Fail(const char *what)
{
	fprintf(stderr, "accounts_bench: %s failed (0x%04X)\n", what, MOLBErrorGet());
	return 1;
}

struct Locks {
	molb::FileLockHeld lock;
	bool held = lock.Take(kAccountLocks | MOLB_LOCK_EX, 5) == 0;
};

// Builds the indexes the renames work on, outside the timing.
int Prepare()
{
	Locks locks;
	if (!locks.held)
		return Fail("taking the account locks");
	ZEPASHAREDB *shares = ZEPAShareDBOpen();
	if (!shares)
		return Fail("share index build");
	ZEPAShareDBClose(shares);
	ZEPAGROUPDB *groups = ZEPAGroupDBOpen();
	if (!groups)
		return Fail("group index build");
	ZEPAGroupDBClose(groups);
	return 0;
}

bool Names(const char *path, const std::string &name)
{
	std::string text = testkit::ReadFile(path).value_or("");
	return text.find("," + name + ",") != std::string::npos || text.find(":" + name + ",") != std::string::npos ||
	       text.find("= " + name + ",") != std::string::npos;
}

// The user that round r renames: a different one every round, one in the lists of 80
// shares and 20 groups.
int RenamedUser(int round, int users)
{
	return (round * 97 + 13) % users;
}

// A user in the middle of the lists that no round renamed.
int KeptUser(int users, int rounds)
{
	for (int i = users / 10;; i++) {
		bool renamed = false;
		for (int r = 0; r < rounds; r++)
			renamed = renamed || RenamedUser(r, users) == i;
		if (!renamed)
			return i;
	}
}

// One scale: the median of a rename carried into the share lists and into the groups.
int Renames(int users, int rounds, long *listed, double *smbMedian, double *groupMedian)
{
	*listed = Lay(users);
	if (Prepare() != 0)
		return 1;
	std::vector<double> smb, group;
	for (int r = 0; r < rounds; r++) {
		const std::string from = Name(RenamedUser(r, users)), to = NewName(r);
		MOLBSZHASH *map = MOLBSzHashAlloc(512);
		if (!map || MOLBSzHashSetValue(&map, Upper(from).c_str(), to.c_str()) < 0)
			return Fail("rename map");
		{
			Locks locks;
			if (!locks.held)
				return Fail("taking the account locks");
			auto t0 = std::chrono::steady_clock::now();
			if (ZEPAUserModifySmbConf(map) != 0)
				return Fail("ZEPAUserModifySmbConf");
			smb.push_back(bench::Seconds(t0));
			t0 = std::chrono::steady_clock::now();
			if (ZEPAUserModifyGroup(map) != 0)
				return Fail("ZEPAUserModifyGroup");
			group.push_back(bench::Seconds(t0));
		}
		MOLBSzHashFree(map);
		if (!Names(ZEPA_SMB_CONF_PATH, to) || Names(ZEPA_SMB_CONF_PATH, from) || !Names("/etc/group", to) ||
		    Names("/etc/group", from)) {
			fprintf(stderr, "accounts_bench: %s was not renamed %s everywhere\n", from.c_str(), to.c_str());
			return 1;
		}
	}
	*smbMedian = bench::Median(smb);
	*groupMedian = bench::Median(group);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (!bench::InSandbox(argv[0]))
		return 2;
	int rounds = 5, users = 10000;
	if (!bench::ParseArgs(argc, argv, &rounds, {{"--users", &users}}))
		return 2;
	rounds = std::min(rounds, kMaxRounds);
	users = std::max(users, 100);

	printf("groups: %d, shares: %d, rename rounds: %d (median)\n", kGroups, kShares, rounds);
	printf("%8s %14s %12s %12s %12s %14s\n", "users", "list names", "smb.conf ms", "groups ms",
	       "both ms", "us per 1k names");
	for (int scale : {users / 4, users / 2, users}) {
		double smb = 0, group = 0;
		long names = 0;
		if (Renames(scale, rounds, &names, &smb, &group) != 0)
			return 1;
		printf("%8d %14ld %12.1f %12.1f %12.1f %14.1f\n", scale, names, smb * 1e3, group * 1e3,
		       (smb + group) * 1e3, (smb + group) * 1e6 / (static_cast<double>(names) / 1e3));
		fflush(stdout);
	}

	// full rebuilds at the most users, after the renames
	Locks locks;
	if (!locks.held)
		return Fail("taking the account locks");
	auto t0 = std::chrono::steady_clock::now();
	if (ZEPAGroupDBRebuild() != 0)
		return Fail("ZEPAGroupDBRebuild");
	const double groupRebuild = bench::Seconds(t0);
	ZEPAGROUPDB *groups = ZEPAGroupDBOpen();
	if (!groups)
		return Fail("ZEPAGroupDBOpen");
	t0 = std::chrono::steady_clock::now();
	if (ZEPAGroupDBDump(groups) != 0)
		return Fail("ZEPAGroupDBDump");
	const double groupDump = bench::Seconds(t0);
	ZEPAGroupDBClose(groups);

	ZEPASHAREDB *shares = ZEPAShareDBOpen();
	if (!shares)
		return Fail("ZEPAShareDBOpen");
	unlink(ZEPA_SHARE_DB_PATH); // a lost index: the next check builds it anew from smb.conf
	t0 = std::chrono::steady_clock::now();
	if (ZEPAShareDBCheckAndRebuild(&shares) != 1)
		return Fail("ZEPAShareDBCheckAndRebuild");
	const double shareRebuild = bench::Seconds(t0);
	t0 = std::chrono::steady_clock::now();
	if (ZEPAShareDBDump(shares) != 0)
		return Fail("ZEPAShareDBDump");
	const double shareDump = bench::Seconds(t0);
	ZEPAShareDBClose(shares);

	// the dumps wrote the lists whole
	const std::string kept = Name(KeptUser(users, rounds));
	if (!Names("/etc/group", kept) || !Names(ZEPA_SMB_CONF_PATH, kept)) {
		fprintf(stderr, "accounts_bench: a dump lost the lists\n");
		return 1;
	}
	printf("group files at %d users: rebuild %.1f ms, dump %.1f ms\n", users, groupRebuild * 1e3,
	       groupDump * 1e3);
	printf("smb.conf at %d users:    rebuild %.1f ms, dump %.1f ms\n", users, shareRebuild * 1e3,
	       shareDump * 1e3);
	printf("peak resident memory: %ld KiB\n", bench::HighWaterKiB());
	return 0;
}
