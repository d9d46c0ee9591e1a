// RAID status of an md array: the emulated kernel answers the array requests from the
// test's description, the member entries are fixture files under /sys/block/mdN/md/.
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include "appliance.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_raid.h"

namespace ap = testkit::appliance;

namespace {

// Describes one member directory that Array creates as dev-<name>: a null state writes no state
// file, which the query must then fail on, and a null slot writes no slot file.
struct Member {
	const char *name; // kernel name, as after "dev-"
	const char *state;
	const char *slot = nullptr; // no slot file
};

// Each test gets a fresh capture of the log through syslog_, and each case builds its array with
// Array, so the emulated kernel and the fixture files always describe the same array.
class Raid : public testing::Test {
protected:
	testkit::Syslog syslog_;

	// The md text goes to the emulator, which answers the array requests for any /dev/mdN from it;
	// the member directories are always made under md0, whatever the text names.
	static void Array(const std::string &md, const std::vector<Member> &members)
	{
		ap::Set("md", md);
		// Cases in a loop call Array again, so the whole tree is removed first; otherwise members
		// of an earlier case would still be listed.
		testkit::Shell("rm -rf /sys/block");
		testkit::MakeDirs("/sys/block/md0/md");
		for (const Member &m : members) {
			std::string dir = std::string("/sys/block/md0/md/dev-") + m.name;
			testkit::MakeDirs(dir);
			if (m.state)
				testkit::WriteFile(dir + "/state", m.state);
			if (m.slot)
				testkit::WriteFile(dir + "/slot", m.slot);
		}
	}

	// Debug lines, with the source line after "name:" shown as N.
	std::vector<std::string> Messages()
	{
		// Each line must be at debug priority, and the log is cleared afterwards, so the next call
		// returns only what came later. For "raid_info_get:123 Not" the colon is at 13 and the
		// space at 17, all between are digits, so 123 becomes N.
		std::vector<std::string> out;
		for (const auto &l : syslog_.Lines()) {
			EXPECT_EQ(l.priority & 7, LOG_DEBUG) << l.message;
			std::string m = l.message;
			size_t colon = m.find(':'), end = m.find(' ');
			if (colon < end && m.find_first_not_of("0123456789", colon + 1) == end)
				m.replace(colon + 1, end - colon - 1, "N");
			out.push_back(m);
		}
		syslog_.Clear();
		return out;
	}

	// Walks pDiskList through pNext and keeps list order, which the status test compares against.
	static std::vector<std::pair<std::string, int>> Disks(const ZEPARAIDINFO *info)
	{
		std::vector<std::pair<std::string, int>> out;
		for (const ZEPARAIDDISK *d = info->pDiskList; d; d = d->pNext)
			out.emplace_back(d->szDevPath, d->state);
		return out;
	}
};

using Lines = std::vector<std::string>;

TEST_F(Raid, AHealthyMirrorIsReadWhole)
{
	// size is in KiB and bytes in bytes, so the two member sizes below come from different fields:
	// 1048512 × 1024 against 1073676288.
	Array("md0 level=1 raid_disks=2 size=1048512 bytes=1073676288 sync=0,0,0\n",
	      {{"sda3", "in_sync\n", "0\n"}, {"sdb3", "in_sync\n", "1\n"}});
	ZEPARAIDINFO *info = nullptr;
	ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1);
	EXPECT_EQ(info->mdNum, 0);
	// A partitioned member name such as sda3 gives no disk index, as the index test shows case by
	// case.
	EXPECT_EQ(info->diskIndex, -1);
	EXPECT_STREQ(info->szDevPath, "/dev/md0");
	// Kernel level 1 comes out as 2; the translation test holds the whole table.
	EXPECT_EQ(info->level, 2);
	EXPECT_EQ(info->status, 1);
	EXPECT_EQ(info->rebuild[0], 0);
	EXPECT_EQ(info->cbDevSize, 1073676288u);
	EXPECT_EQ(info->cbMemberSize, 1048512LL * 1024);
	EXPECT_EQ(info->cDisks, 2);
	// The last name first.
	EXPECT_EQ(Disks(info), (std::vector<std::pair<std::string, int>>{{"/dev/sdb3", 0}, {"/dev/sda3", 0}}));
	ZEPARaidInfoFree(info);
	EXPECT_EQ(Messages(), Lines{});
	// A null info is accepted by the free.
	ZEPARaidInfoFree(nullptr);
}

TEST_F(Raid, SizesOfDisksBeyondTwoGigabytes)
{
	// 1.8 TB members: the KiB count times 1024 and the byte count both need 64 bits.
	Array("md0 level=1 raid_disks=2 size=1953381376 bytes=2000262529024 sync=0,0,0\n",
	      {{"sda3", "in_sync"}, {"sdb3", "in_sync"}});
	ZEPARAIDINFO *info = nullptr;
	ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1);
	// 1953381376 KiB × 1024 = 2000262529024, the same as the byte count, and past 2^31 in both.
	EXPECT_EQ(info->cbMemberSize, 2000262529024LL);
	EXPECT_EQ(info->cbDevSize, 2000262529024ULL);
	ZEPARaidInfoFree(info);

	// The size is cleared before the request, so a failed one leaves 0, not the old value.
	uint64_t cb = 12345;
	// Descriptor -1 makes the size request fail, which is reported as a lower-layer error.
	EXPECT_EQ(ZEPARaidIoctlSize(-1, &cb), -1);
	EXPECT_EQ(cb, 0u);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER);
	// Drains the log of the failure's lines.
	Messages();
}

// Level 5 with three slots stands one member out of sync: one faulty gives 2, two give 3, and one
// in_sync,error also gives 3. Level 1 stays at 2 with a single member left, whatever raid_disks
// says; level 0 and -1 drop to 3 on any missing member.
TEST_F(Raid, StatusFollowsTheMembersInSyncAndTheLevelsTolerance)
{
	struct {
		const char *md;
		std::vector<Member> members;
		int status;
		// The expected member states: faulty 1, in_sync,error 2, spare with a slot 3, spare with
		// "none" 4, others 0.
		std::vector<int> states; // in list order (descending names)
	} cases[] = {
		{"md0 level=5 raid_disks=3", {{"sda3", "in_sync"}, {"sdb3", "in_sync"}, {"sdc3", "faulty"}}, 2, {1, 0, 0}},
		{"md0 level=5 raid_disks=3", {{"sda3", "in_sync"}, {"sdb3", "faulty"}, {"sdc3", "faulty"}}, 3, {1, 1, 0}},
		{"md0 level=5 raid_disks=3", {{"sda3", "in_sync"}, {"sdb3", "in_sync"}, {"sdc3", "in_sync,error"}}, 3, {2, 0, 0}},
		{"md0 level=1 raid_disks=2", {{"sda3", "in_sync"}}, 2, {0}},
		{"md0 level=1 raid_disks=3", {{"sda3", "in_sync"}}, 2, {0}},
		{"md0 level=0 raid_disks=2", {{"sda3", "in_sync"}}, 3, {0}},
		{"md0 level=-1 raid_disks=2", {{"sda3", "in_sync"}}, 3, {0}},
		{"md0 level=6 raid_disks=4", {{"sda3", "in_sync"}, {"sdb3", "in_sync"}}, 2, {0, 0}},
		{"md0 level=6 raid_disks=4", {{"sda3", "in_sync"}}, 3, {0}},
		{"md0 level=1 raid_disks=2", {}, 3, {}}, // no members at all
		{"md0 level=1 raid_disks=0", {}, 3, {}}, // nor slots: still no array to speak of
		// Spares hold a slot or none, and count as missing either way.
		{"md0 level=1 raid_disks=2", {{"sda3", "in_sync"}, {"sdb3", "spare\n", "none\n"}}, 2, {4, 0}},
		{"md0 level=1 raid_disks=2", {{"sda3", "in_sync"}, {"sdb3", "spare\n", "1\n"}}, 2, {3, 0}},
		// A state without any of the four words is in sync.
		{"md0 level=1 raid_disks=2", {{"sda3", "in_sync"}, {"sdb3", "write_mostly\n"}}, 1, {0, 0}},
	};
	// Names are listed descending, so for sda3, sdb3, sdc3 the first state is that of sdc3.
	for (auto &c : cases) {
		SCOPED_TRACE(c.md + std::string(" with ") + std::to_string(c.members.size()) + " members");
		Array(c.md + std::string(" sync=0,0,0\n"), c.members);
		ZEPARAIDINFO *info = nullptr;
		ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1);
		EXPECT_EQ(info->status, c.status);
		std::vector<int> states;
		for (auto &d : Disks(info))
			states.push_back(d.second);
		EXPECT_EQ(states, c.states);
		ZEPARaidInfoFree(info);
	}
}

TEST_F(Raid, KernelLevelsAndSyncWordsAreTranslated)
{
	struct {
		int kernelLevel;
		int level;
	} levels[] = {{-1, 5}, {0, 1}, {1, 2}, {5, 3}, {6, 4}, {4, 0}, {10, 0}};
	// Kernel levels -1, 0, 1, 5 and 6 map to 5, 1, 2, 3 and 4; 4 and 10 give 0 and one debug line
	// each.
	for (auto &l : levels) {
		Array("md0 level=" + std::to_string(l.kernelLevel) + " raid_disks=1\n", {{"sda3", "in_sync"}});
		ZEPARAIDINFO *info = nullptr;
		ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1) << l.kernelLevel;
		EXPECT_EQ(info->level, l.level) << l.kernelLevel;
		ZEPARaidInfoFree(info);
	}
	// The loop never drains the log, so both unsupported levels' lines are seen here together.
	EXPECT_EQ(Messages(), (Lines{"raid_info_get:N Not supported RAID level: 4",
	                             "raid_info_get:N Not supported RAID level: 10"}));

	struct {
		const char *words;
		int rebuild[3];
	} syncs[] = {
		{"0,0,0", {0, 0, 0}}, {"0,7,9", {0, 0, 0}}, {"5,0,9", {2, 0, 0}}, {"1,100,200", {1, 100, 200}},
	};
	// A first word of 0 zeroes all three entries; 1 keeps the other two as given; 5 comes out as 2
	// with the other two zeroed.
	for (auto &s : syncs) {
		Array(std::string("md0 level=1 raid_disks=1 sync=") + s.words + "\n", {{"sda3", "in_sync"}});
		ZEPARAIDINFO *info = nullptr;
		ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1);
		EXPECT_EQ(std::vector<int>(info->rebuild, info->rebuild + 3),
		          std::vector<int>(s.rebuild, s.rebuild + 3)) << s.words;
		ZEPARaidInfoFree(info);
	}
}

TEST_F(Raid, DiskIndexComesOnlyFromATwoLetterWholeDiskName)
{
	struct {
		const char *name;
		int index;
	} cases[] = {{"sdb3", -1}, {"sdbc", 1}, {"sdab", 0}, {"hdab", -1}, {"sdb", -1}};
	// The index follows the third letter of a four-letter whole-disk name: sdbc gives 1, sdab
	// gives 0; a trailing digit, a three-letter name or an hd prefix gives -1.
	for (auto &c : cases) {
		Array("md0 level=1 raid_disks=1\n", {{c.name, "in_sync"}});
		ZEPARAIDINFO *info = nullptr;
		ASSERT_EQ(ZEPARaidInfoGet("/dev/md0", &info), 1);
		EXPECT_EQ(info->diskIndex, c.index) << c.name;
		ZEPARaidInfoFree(info);
	}
}

TEST_F(Raid, ADeviceWithoutAnArrayIsNoMdArray)
{
	// An empty md description makes the emulator report no array on any md device.
	ap::Set("md", "");
	// The output points at its own address, so any write to it would show.
	ZEPARAIDINFO *info = (ZEPARAIDINFO *)&info; // must stay as it was
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md1", &info), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_DEVICE);
	EXPECT_EQ(info, (ZEPARAIDINFO *)&info);
	EXPECT_EQ(Messages(), Lines{});
}

TEST_F(Raid, PathsThatAreNoMdDeviceAreRefused)
{
	ZEPARAIDINFO *info = nullptr;
	// The last one names md1 but cannot be held whole in the info, which opens it by that.
	std::string tooLong = "/dev/md" + std::string(sizeof info->szDevPath - 8, '0') + "1";
	for (std::string path : {"/dev/sda", "/dev/md", "/dev/md-1", "/dev/md 1", "/dev/md99999999999", tooLong.c_str()}) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPARaidInfoGet(path.c_str(), &info), -1) << path;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_RAID_PATH) << path;
		Lines m = Messages();
		ASSERT_EQ(m.size(), 1u) << path;
		// rfind at 0 checks only the prefix, since the errno text after it varies.
		EXPECT_EQ(m[0].rfind(std::string("raid_info_get:N invalide path ") + path + ", errno=", 0), 0u) << m[0];
	}
	EXPECT_EQ(ZEPARaidInfoGet(nullptr, &info), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md0", nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	ZEPARAIDDISK *list = nullptr;
	// The disk list query applies the same md path check.
	EXPECT_EQ(ZEPARaidDiskListGet("/dev/hda1", &list), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_RAID_PATH);
	// None of the refusals wrote to info.
	EXPECT_EQ(info, nullptr);

	// Text after the number is ignored, so this names /dev/md12x, which does not exist.
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md12x", &info), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	// Only the last line is compared; the earlier ones are left in the log.
	EXPECT_EQ(Messages().back(), "raid_info_get:N Failed to open /dev/md12x, errno=No such file or directory");
}

TEST_F(Raid, KernelRequestFailuresAreReportedStepByStep)
{
	const std::string md = "md0 level=1 raid_disks=2 bytes=4096\n";
	const std::vector<Member> members = {{"sda3", "in_sync"}, {"sdb3", "in_sync"}};
	// Each fault line has the emulator fail one named request with the given errno; the function
	// that issued the request logs the errno text, the caller logs the code it got back.
	struct {
		const char *fault;
		int code;
		Lines messages;
	} cases[] = {
		{"fail md0 GET_ARRAY_INFO 1 EIO", MOLB_ERR_LOWER_LAYER,
		 {"raid_ioctl_info:N Failed to ioctl for raid status, errno=Input/output error",
		  "raid_info_get:N Failed to ioctl for raid status, errno=0X8000"}},
		{"fail md0 BLKGETSIZE64 1 EIO", MOLB_ERR_LOWER_LAYER,
		 {"raid_ioctl_size:N Failed to ioctl for raid status, errno=Input/output error",
		  "raid_info_get:N Failed to ioctl for raid size, errno=0X8000"}},
		{"fail md0 BLKGETSIZE64 1 ENODEV", MOLB_ERR_NO_DEVICE,
		 {"raid_info_get:N Failed to ioctl for raid size, errno=0X600"}},
		{"fail md0 SYNC_STATUS 1 EIO", MOLB_ERR_LOWER_LAYER,
		 {"raid_rebuild_status_get:N Failed to ioctl for sync status, errno=Input/output error",
		  "raid_info_get:N Failed to get sync status of /dev/md0, errno=0X8000"}},
	};
	for (auto &c : cases) {
		Array(md, members);
		ap::Set("faults", std::string(c.fault) + "\n");
		ZEPARAIDINFO *info = nullptr;
		EXPECT_EQ(ZEPARaidInfoGet("/dev/md0", &info), -1) << c.fault;
		EXPECT_EQ(MOLBErrorGet(), c.code) << c.fault;
		// A failure at any step hands back no partial info.
		EXPECT_EQ(info, nullptr);
		EXPECT_EQ(Messages(), c.messages) << c.fault;
	}
}

TEST_F(Raid, AMemberThatCannotBeReadFailsTheQuery)
{
	// The second member has no state file.
	Array("md0 level=1 raid_disks=2\n", {{"sda3", "in_sync"}, {"sdb3", nullptr}});
	ZEPARAIDINFO *info = nullptr;
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md0", &info), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	// The missing file is reported at each level on the way up, five lines in all.
	EXPECT_EQ(Messages(), (Lines{
		"raid_disk_read_line:N Failed to fopen /sys/block/md0/md/dev-sdb3/state, errno=No such file or directory",
		"raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sdb3/state, errno=0X900",
		"raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sdb3, errno=0X900",
		"raid_disk_list_get:N Failed to create disk info from /sys/block/md0/md/dev-sdb3 ,errno=0X900",
		"raid_info_get:N Failed to get disk list for /dev/md0, errno=0X900",
	}));

	// An empty state file has no line; a spare without a slot file cannot be placed.
	Array("md0 level=1 raid_disks=2\n", {{"sda3", ""}});
	// An empty state file fails as a read error; a spare with no slot file fails as an open error.
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md0", &info), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ);
	Array("md0 level=1 raid_disks=2\n", {{"sda3", "spare"}});
	EXPECT_EQ(ZEPARaidInfoGet("/dev/md0", &info), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_EQ(info, nullptr);
}

TEST_F(Raid, MemberRecordsFromTheirDirectories)
{
	testkit::MakeDirs("/tmp/m/dev-" + std::string(40, 'x'));
	testkit::WriteFile("/tmp/m/dev-" + std::string(40, 'x') + "/state", "faulty\n");
	ZEPARAIDDISK *disk = nullptr;
	ASSERT_EQ(ZEPARaidDiskCreate(("/tmp/m/dev-" + std::string(40, 'x')).c_str(), &disk), 0);
	// The name after "dev-" is cut to 31 characters before "/dev/" is put in front.
	EXPECT_EQ(disk->szDevPath, "/dev/" + std::string(31, 'x')); // names are kept to 31 characters
	// A state of "faulty" gives 1.
	EXPECT_EQ(disk->state, 1);
	ZEPARaidDiskListFree(disk);

	// /tmp/m has no "dev-" in it, so no name can be taken and two lines are logged.
	EXPECT_EQ(ZEPARaidDiskCreate("/tmp/m", &disk), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_INVALID_VALUE);
	Lines m = Messages();
	ASSERT_EQ(m.size(), 2u);
	EXPECT_EQ(m[0].rfind("raid_disk_create:N Failed to strstr /tmp/m, errno=", 0), 0u);
	EXPECT_EQ(m[1], "raid_disk_create:N Failed to get path from /tmp/m ,errno=0X9900");

	// A directory whose "state" path would not fit its buffer is not read as another file.
	std::string deep = "/tmp/" + std::string(240, 'd') + "/dev-sda3";
	testkit::MakeDirs(deep);
	testkit::WriteFile(deep + "/state", "in_sync\n");
	// The path is refused as a bad parameter instead of being cut and opened as some other file.
	EXPECT_EQ(ZEPARaidDiskCreate(deep.c_str(), &disk), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(Messages(), Lines{"raid_disk_create:N Failed to get status from " + deep + ", errno=0XD00"});

	char line[8];
	// A null path or a zero-sized buffer is refused before any file is opened, with one line each.
	EXPECT_EQ(RaidDiskReadLine(nullptr, line, 8), -1);
	EXPECT_EQ(RaidDiskReadLine("/etc/hostname", line, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(Messages(), (Lines{"raid_disk_read_line:N parameter error", "raid_disk_read_line:N parameter error"}));
	int32_t status;
	// Null array and disk inputs are refused as bad parameters.
	EXPECT_EQ(ZEPARaidDecideStatus(nullptr, nullptr, &status), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

} // namespace
