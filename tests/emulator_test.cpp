// The emulated appliance as the product meets it: flash windows, NOR writes, erase,
// lock, the vendor requests, the MSys requests, /bin/dd on a device, the kernel calls,
// the md arrays and the faults a test can arm.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../platform/platform_requests.h"
#include "appliance.h"
#include "testkit.h"
#include "zepa_platform.h"

namespace ap = testkit::appliance;

namespace {

// Four 64 KiB blocks: mtd0 the first two, mtd1 the third, mtd2 the fourth.
const char kTable[] =
	"erasesize 0x10000\n"
	"mtd0 0x00000 0x20000\n"
	"mtd1 0x20000 0x10000\n"
	"mtd2 0x30000 0x10000\n";

class Emulator : public testing::Test {
protected:
	void SetUp() override
	{
		std::string image(0x40000, '\0');
		for (size_t i = 0; i < image.size(); i++)
			image[i] = (char)(i >> 16 | 0xF0); // block b holds 0xF0 | b
		ap::SetFlash(image);
		ap::Set("mtd", kTable);
		ap::ClearLog();
	}

	static int Open(const char *dev, int flags = O_RDWR)
	{
		return open(dev, flags | O_CLOEXEC);
	}

	static std::string Read(const char *dev, off_t off, size_t len)
	{
		std::string buf(len, '\0');
		int fd = Open(dev, O_RDONLY);
		ssize_t n = pread(fd, buf.data(), len, off);
		close(fd);
		buf.resize(n < 0 ? 0 : n);
		return buf;
	}

	static int Ioctl(const char *dev, unsigned long request, void *arg)
	{
		int fd = Open(dev);
		if (fd < 0)
			return -1;
		int r = ioctl(fd, request, arg);
		int err = errno;
		close(fd);
		errno = err;
		return r;
	}
};

TEST_F(Emulator, EachDeviceIsAWindowOntoItsPartitionOfTheFlash)
{
	EXPECT_EQ(Read("/dev/mtd1", 0, 4), std::string(4, '\xF2'));
	EXPECT_EQ(Read("/dev/mtd0", 0xFFFF, 2), "\xF0\xF1");
	EXPECT_EQ(Read("/dev/mtd0", 0x1FFFE, 4), "\xF1\xF1"); // the device's own end
	EXPECT_EQ(Read("/dev/mtd2", 0xFFFF, 4), "\xF3"); // a read stops at the end
	EXPECT_EQ(Read("/dev/mtd2", 0x10000, 4), "");
	struct stat st;
	ASSERT_EQ(stat("/dev/mtd0", &st), 0);
	EXPECT_EQ(st.st_size, 0x20000);

	// A device whose partition the kernel does not have cannot be opened.
	errno = 0;
	EXPECT_EQ(Open("/dev/mtd5"), -1);
	EXPECT_EQ(errno, ENODEV);
}

TEST_F(Emulator, WritesOnlyClearBitsAndAnEraseSetsWholeBlocks)
{
	int fd = Open("/dev/mtd1");
	ASSERT_GE(fd, 0);
	EXPECT_EQ(pwrite(fd, "\x0F\xFF\x00", 3, 0x10), 3);
	close(fd);
	EXPECT_EQ(Read("/dev/mtd1", 0x10, 4), std::string("\x02\xF2\x00\xF2", 4)); // old AND new
	EXPECT_EQ(ap::Flash().substr(0x20010, 4), std::string("\x02\xF2\x00\xF2", 4));

	mtd_info_user info{};
	ASSERT_EQ(Ioctl("/dev/mtd1", MEMGETINFO, &info), 0);
	EXPECT_EQ(info.type, MTD_NORFLASH);
	EXPECT_EQ(info.size, 0x10000u);
	EXPECT_EQ(info.erasesize, 0x10000u);

	erase_info_user e{0, 0x10000};
	ASSERT_EQ(Ioctl("/dev/mtd1", MEMERASE, &e), 0);
	EXPECT_EQ(Read("/dev/mtd1", 0, 0x10000), std::string(0x10000, '\xFF'));
	EXPECT_EQ(Read("/dev/mtd0", 0x1FFFF, 1), "\xF1"); // neighbours untouched
	EXPECT_EQ(Read("/dev/mtd2", 0, 1), "\xF3");

	fd = Open("/dev/mtd1");
	EXPECT_EQ(pwrite(fd, "\x5A", 1, 7), 1);
	close(fd);
	EXPECT_EQ(Read("/dev/mtd1", 6, 3), "\xFF\x5A\xFF"); // over erased flash: the data

	struct {
		erase_info_user e;
		int err;
	} bad[] = {
		{{0x8000, 0x10000}, EINVAL}, // not on a block boundary
		{{0, 0x8000}, EINVAL}, // not whole blocks
		{{0x20000, 0x10000}, EINVAL}, // beyond the device
		{{0, 0}, EINVAL},
	};
	for (auto &b : bad) {
		errno = 0;
		EXPECT_EQ(Ioctl("/dev/mtd0", MEMERASE, &b.e), -1) << b.e.start << " " << b.e.length;
		EXPECT_EQ(errno, b.err);
	}
	EXPECT_EQ(Read("/dev/mtd0", 0, 1), "\xF0");
}

TEST_F(Emulator, WritesStopAtTheEndOfTheDevice)
{
	int fd = Open("/dev/mtd2");
	char buf[8] = {};
	EXPECT_EQ(pwrite(fd, buf, 8, 0xFFFC), 4); // a short write up to the end
	errno = 0;
	EXPECT_EQ(pwrite(fd, buf, 8, 0x10000), -1);
	EXPECT_EQ(errno, ENOSPC);
	close(fd);
	EXPECT_EQ(ap::Flash().size(), 0x40000u);
}

TEST_F(Emulator, ALockedRangeRefusesWritesAndErasesUntilUnlocked)
{
	erase_info_user all{0, 0x20000};
	ASSERT_EQ(Ioctl("/dev/mtd0", MEMLOCK, &all), 0);
	EXPECT_EQ(ap::Get("mtd"), std::string(
		"erasesize 0x00010000\n"
		"mtd0 0x00000000 0x00020000\n"
		"mtd1 0x00020000 0x00010000\n"
		"mtd2 0x00030000 0x00010000\n"
		"locked 0x00000000 0x00020000\n"));

	int fd = Open("/dev/mtd0");
	errno = 0;
	EXPECT_EQ(pwrite(fd, "", 1, 0x10000), -1);
	EXPECT_EQ(errno, EROFS);
	close(fd);
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMERASE, &all), -1);
	EXPECT_EQ(errno, EROFS);
	EXPECT_EQ(Read("/dev/mtd0", 0x10000, 1), "\xF1");

	// The neighbour in its own blocks is not locked.
	fd = Open("/dev/mtd1");
	EXPECT_EQ(pwrite(fd, "", 1, 0), 1);
	close(fd);

	ASSERT_EQ(Ioctl("/dev/mtd0", MEMUNLOCK, &all), 0);
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMERASE, &all), 0);
	EXPECT_EQ(ap::Get("mtd").find("locked"), std::string::npos);

	// A fixture may start with locked blocks.
	ap::Set("mtd", std::string(kTable) + "locked 0x30000 0x10000\n");
	errno = 0;
	erase_info_user last{0, 0x10000};
	EXPECT_EQ(Ioctl("/dev/mtd2", MEMERASE, &last), -1);
	EXPECT_EQ(errno, EROFS);
}

TEST_F(Emulator, ATruncateChangesNothingAsOnADevice)
{
	int fd = Open("/dev/mtd1", O_RDWR | O_TRUNC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(ftruncate(fd, 0), 0);
	close(fd);
	EXPECT_EQ(truncate("/dev/mtd1", 5), 0);
	struct stat st;
	ASSERT_EQ(stat("/dev/mtd1", &st), 0);
	EXPECT_EQ(st.st_size, 0x10000);
	EXPECT_EQ(Read("/dev/mtd1", 0, 0x10000), std::string(0x10000, '\xF2'));
}

TEST_F(Emulator, DdWritesAndReadsADeviceAsOnTheAppliance)
{
	erase_info_user e{0, 0x10000};
	ASSERT_EQ(Ioctl("/dev/mtd1", MEMERASE, &e), 0);
	std::string image(40000, '\0');
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (char)(i * 7);
	testkit::WriteFile("/tmp/image", image);
	// Without conv=notrunc, as the updater runs it: the truncate must not shrink the device.
	ASSERT_EQ(testkit::Shell("/bin/dd if=/tmp/image of=/dev/mtd1 bs=16384 2>/dev/null"), 0);
	EXPECT_EQ(Read("/dev/mtd1", 0, 40000), image);
	EXPECT_EQ(Read("/dev/mtd1", 40000, 0x10000 - 40000), std::string(0x10000 - 40000, '\xFF'));

	ASSERT_EQ(testkit::Shell("/bin/dd if=/dev/mtd1 of=/tmp/copy bs=131072 2>/dev/null"), 0);
	EXPECT_EQ(testkit::ReadFile("/tmp/copy"), Read("/dev/mtd1", 0, 0x10000));

	// An image longer than the partition: dd meets the end of the device.
	testkit::WriteFile("/tmp/big", std::string(0x10001, '\0'));
	EXPECT_NE(testkit::Shell("/bin/dd if=/tmp/big of=/dev/mtd2 bs=16384 2>/dev/null"), 0);
	EXPECT_EQ(Read("/dev/mtd2", 0, 0x10000), std::string(0x10000, '\0'));
}

TEST_F(Emulator, ModifyPartSizeMovesTheDevicesWindow)
{
	uint32_t range[2] = {0x20000, 0x20000};
	ASSERT_EQ(Ioctl("/dev/mtd1", 0x40084D16, range), 0);
	EXPECT_EQ(Read("/dev/mtd1", 0xFFFF, 2), "\xF2\xF3");
	mtd_info_user info{};
	ASSERT_EQ(Ioctl("/dev/mtd1", MEMGETINFO, &info), 0);
	EXPECT_EQ(info.size, 0x20000u);
	EXPECT_NE(ap::Get("mtd").find("mtd1 0x00020000 0x00020000\n"), std::string::npos);

	uint32_t bad[][2] = {{0x8000, 0x10000}, {0x30000, 0x20000}, {0, 0x18000}};
	for (auto &b : bad) {
		errno = 0;
		EXPECT_EQ(Ioctl("/dev/mtd1", 0x40084D16, b), -1);
		EXPECT_EQ(errno, EINVAL);
	}
}

TEST_F(Emulator, ModifyFisEntryRewritesTheNamedEntryOfTheDirectory)
{
	std::string dir = ap::FisEntry("RedBoot", 0, 0x20000, 0x1000) +
	                  ap::FisEntry("zImage", 0x20000, 0x10000, 0x8000) + std::string(256, '\xFF');
	dir[0x100 + 40] = 'x'; // a byte of the rest of the entry, which stays
	std::string image = ap::Flash();
	image.replace(0x30000, dir.size(), dir);
	ap::SetFlash(image);

	std::string rec(28, '\0');
	rec.replace(0, 6, "zImage");
	uint32_t fields[3] = {0x22000, 0x14000, 0x9abc};
	memcpy(&rec[16], fields, sizeof fields);
	ASSERT_EQ(Ioctl("/dev/mtd2", 0x401C4D17, rec.data()), 0);
	std::string want = ap::FisEntry("zImage", 0x22000, 0x14000, 0x9abc);
	want[40] = 'x';
	EXPECT_EQ(Read("/dev/mtd2", 0x100, 256), want);
	EXPECT_EQ(Read("/dev/mtd2", 0, 256), ap::FisEntry("RedBoot", 0, 0x20000, 0x1000));

	rec.replace(0, 6, "rd.gz\0", 6);
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/mtd2", 0x401C4D17, rec.data()), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_NE(ap::Log().find("mtd2 MEMMODIFYFISENTRY \"zImage\" 0x00022000 0x00014000 0x00009ABC\n"),
	          std::string::npos);
}

TEST_F(Emulator, MSysFlashIsFormattedAndPartitionedByItsDriver)
{
	ap::SetFlash(std::string(967 * 16384, '\0'));
	ap::Set("mtd", "mtd0 0 0x40000\n");
	ap::Set("kernel", "flash_kind 1\n");
	uint32_t units = 967;
	ASSERT_EQ(Ioctl("/dev/mtd0", EMU_MEMMSYSFORMAT, &units), 0);
	uint32_t layout[8] = {1, 100, 200, 300, 2, 2, 2, 360};
	ASSERT_EQ(Ioctl("/dev/mtd0", EMU_MEMMSYSSETLAYOUT, layout), 0);
	EXPECT_EQ(Read("/dev/mtd1", 0, 2), "\xFF\xFF"); // formatted

	int fd = Open("/dev/mtd1");
	EXPECT_EQ(pwrite(fd, "\x12\x34\x56", 3, 0), 3);
	EXPECT_EQ(pwrite(fd, "\xF0", 1, 0), 1); // no erase needed: the driver overwrites
	close(fd);
	EXPECT_EQ(ap::Flash().substr(16384, 3), "\xF0\x34\x56");

	uint32_t got[16] = {};
	ASSERT_EQ(Ioctl("/dev/mtd0", EMU_MEMMSYSGETLAYOUT, got), 0);
	EXPECT_EQ(got[0], 16384u);
	EXPECT_EQ(got[2], 100 * 16384u);
	EXPECT_EQ(got[3], 3u); // the image data written
	EXPECT_EQ(got[14], 360 * 16384u);

	uint32_t tooMany[8] = {1, 100, 200, 300, 2, 2, 2, 361};
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/mtd0", EMU_MEMMSYSSETLAYOUT, tooMany), -1);
	EXPECT_EQ(errno, EINVAL);
	// Only the MSys driver of mtd0 knows these requests.
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/mtd1", EMU_MEMMSYSFORMAT, &units), -1);
	EXPECT_EQ(errno, ENOTTY);
	ap::Set("kernel", "");
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/mtd0", EMU_MEMMSYSFORMAT, &units), -1);
	EXPECT_EQ(errno, ENOTTY);
}

// The relay (tests/qemu/ioctl_relay.cpp) hands over the requests that qemu-user cannot
// carry: device name and request, the argument's bytes; back come the result and bytes.
TEST_F(Emulator, TheRelayAnswersAsTheDeviceWould)
{
	auto relay = [](const char *node, uint32_t request, std::string arg) {
		char name[16] = {};
		strncpy(name, node, sizeof name - 1);
		std::string record = std::string(name, sizeof name) +
		                     std::string((const char *)&request, sizeof request) + arg;
		int fd = open("/run/emulator/relay", O_RDWR);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(pwrite(fd, record.data(), record.size(), 0), (ssize_t)record.size());
		std::string answer(sizeof(int32_t) + arg.size(), '\0');
		EXPECT_EQ(pread(fd, answer.data(), answer.size(), 0), (ssize_t)answer.size());
		close(fd);
		return answer;
	};
	int32_t result;
	mtd_info_user info{};
	std::string answer = relay("/mtd1", MEMGETINFO, std::string(sizeof info, '\0'));
	memcpy(&result, answer.data(), sizeof result);
	memcpy(&info, answer.data() + sizeof result, sizeof info);
	EXPECT_EQ(result, 0);
	EXPECT_EQ(info.size, 0x10000u);
	EXPECT_EQ(info.erasesize, 0x10000u);

	// A kernel without the vendor call: ENOTTY, as FUSE reports the daemon's ENOSYS.
	answer = relay("/ctl/kernel", EMU_KCALL_FLASH_KIND, std::string(4, '\0'));
	memcpy(&result, answer.data(), sizeof result);
	EXPECT_EQ(result, -ENOTTY);
	answer = relay("/nothing", MEMGETINFO, std::string(sizeof info, '\0'));
	memcpy(&result, answer.data(), sizeof result);
	EXPECT_EQ(result, -ENOTTY);
}

TEST_F(Emulator, TheVendorKernelCallsAnswerFromTheKernelDescription)
{
	// A kernel without the calls. FUSE hands a daemon's ENOSYS to the caller as ENOTTY,
	// which the seam turns back into the ENOSYS of a real kernel.
	uint32_t word = 7;
	errno = 0;
	EXPECT_EQ(Ioctl(EMU_KERNEL_NODE, EMU_KCALL_FLASH_KIND, &word), -1);
	EXPECT_EQ(errno, ENOTTY);
	int32_t arg = 1;
	errno = 0;
	EXPECT_EQ(Ioctl(EMU_KERNEL_NODE, EMU_KCALL_MTD_BUFFER, &arg), -1);
	EXPECT_EQ(errno, ENOTTY);

	ap::Set("kernel", "flash_kind 0\nmtd_buffer free\n");
	ASSERT_EQ(Ioctl(EMU_KERNEL_NODE, EMU_KCALL_FLASH_KIND, &word), 0);
	EXPECT_EQ(word, 0u);
	ASSERT_EQ(Ioctl(EMU_KERNEL_NODE, EMU_KCALL_MTD_BUFFER, &arg), 0);
	EXPECT_EQ(ap::Get("kernel"), "flash_kind 0\nmtd_buffer allocated\n");
	arg = 0;
	ASSERT_EQ(Ioctl(EMU_KERNEL_NODE, EMU_KCALL_MTD_BUFFER, &arg), 0);
	EXPECT_EQ(ap::Get("kernel"), "flash_kind 0\nmtd_buffer free\n");
	EXPECT_EQ(ap::Log(), "kernel 401 -> ENOSYS\nkernel 405 1 -> ENOSYS\n"
	                     "kernel 401\nkernel 405 1\nkernel 405 0\n");
}

// The product reaches the MSys driver and the vendor calls through the platform seam.
TEST_F(Emulator, TheSeamCarriesTheMSysRequestsAndTheKernelCalls)
{
	uint32_t word = 0;
	errno = 0;
	EXPECT_EQ(ZEPAPlatformFlashKind(&word), -1);
	EXPECT_EQ(errno, ENOSYS);
	errno = 0;
	EXPECT_EQ(ZEPAPlatformMtdBuffer(1), -1);
	EXPECT_EQ(errno, ENOSYS);

	ap::SetFlash(std::string(967 * 16384, '\0'));
	ap::Set("mtd", "mtd0 0 0x4000\n");
	ap::Set("kernel", "flash_kind 1\nmtd_buffer free\n");
	ASSERT_EQ(ZEPAPlatformFlashKind(&word), 0);
	EXPECT_EQ(word, 1u);
	ASSERT_EQ(ZEPAPlatformMtdBuffer(1), 0);
	EXPECT_EQ(ap::Get("kernel"), "flash_kind 1\nmtd_buffer allocated\n");
	ASSERT_EQ(ZEPAPlatformMtdBuffer(0), 0);

	int fd = Open("/dev/mtd0");
	ASSERT_GE(fd, 0);
	EXPECT_EQ(ZEPAPlatformMSysFormat(fd, 967), 0);
	const uint32_t units[8] = {1, 2, 3, 4, 5, 6, 7, 939};
	EXPECT_EQ(ZEPAPlatformMSysSetLayout(fd, units), 0);
	uint32_t layout[16];
	memset(layout, 0xAA, sizeof layout);
	EXPECT_EQ(ZEPAPlatformMSysGetLayout(fd, layout), 0);
	close(fd);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(layout[2 * i], units[i] * 16384) << i;
		EXPECT_EQ(layout[2 * i + 1], 0u) << i;
	}
	std::string log = ap::Log();
	EXPECT_NE(log.find("mtd0 MEMMSYSFORMAT 967\nmtd0 MEMMSYSSETLAYOUT 1 2 3 4 5 6 7 939\n"
	                   "mtd0 MEMMSYSGETLAYOUT\n"), std::string::npos) << log;
}

TEST_F(Emulator, MdArraysAnswerFromTheirDescription)
{
	ap::Set("md", "md1 level=5 raid_disks=3 size=1024 bytes=2097152 sync=1,100,200\n");
	mdu_array_info_t info{};
	ASSERT_EQ(Ioctl("/dev/md1", GET_ARRAY_INFO, &info), 0);
	EXPECT_EQ(info.level, 5);
	EXPECT_EQ(info.raid_disks, 3);
	EXPECT_EQ(info.size, 1024);
	EXPECT_EQ(info.md_minor, 1);
	uint64_t bytes = 0;
	ASSERT_EQ(Ioctl("/dev/md1", BLKGETSIZE64, &bytes), 0);
	EXPECT_EQ(bytes, 2097152u);
	uint32_t sync[3] = {};
	ASSERT_EQ(Ioctl("/dev/md1", 0x800C0960, sync), 0);
	EXPECT_EQ(sync[2], 200u);
	// An md node without an array.
	errno = 0;
	EXPECT_EQ(Ioctl("/dev/md0", GET_ARRAY_INFO, &info), -1);
	EXPECT_EQ(errno, ENODEV);
	bytes = 7;
	EXPECT_EQ(Ioctl("/dev/md0", BLKGETSIZE64, &bytes), 0);
	EXPECT_EQ(bytes, 0u);
}

TEST_F(Emulator, TheRequestLogShowsEveryRequestInOrder)
{
	int fd = Open("/dev/mtd1");
	mtd_info_user info{};
	ioctl(fd, MEMGETINFO, &info);
	erase_info_user e{0, 0x10000};
	ioctl(fd, MEMERASE, &e);
	ssize_t n = write(fd, "ab", 2);
	(void)n;
	close(fd);
	EXPECT_EQ(ap::Log(), "mtd1 open rw\nmtd1 MEMGETINFO\nmtd1 MEMERASE 0x00000000 0x00010000\n"
	                     "mtd1 write 0x00000000 2\nmtd1 close\n");
}

} // namespace
