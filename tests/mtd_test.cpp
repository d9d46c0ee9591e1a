// The update program's MTD access functions against the emulated boot flash: what each
// asks of the driver (the request log), what it leaves on the flash and the exact
// syslog lines of its failures.
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "appliance.h"
#include "molb_error.h"
#include "mtd.h"
#include "testkit.h"

namespace ap = testkit::appliance;

namespace {

// 64 KiB blocks: mtd0 two blocks, mtd1 one, mtd2 (the FIS directory) one.
const char kTable[] =
	"erasesize 0x10000\n"
	"mtd0 0x00000 0x20000\n"
	"mtd1 0x20000 0x10000\n"
	"mtd2 0x30000 0x10000\n";

// Every test starts from the same emulated flash: 0x30000 bytes of 0x5A over mtd0 and mtd1, then a
// three-entry directory block that kTable places at mtd2. The request log is cleared after the
// setup writes, so each test's ap::Log() holds only the requests of its own calls.
class Mtd : public testing::Test {
protected:
	// Captures the syslog lines the tested calls make; Errors() reads and empties it, and a test
	// that needs only later lines calls Clear() itself.
	testkit::Syslog syslog_;

	void SetUp() override
	{
		// 0x30000 is mtd0's 0x20000 plus mtd1's 0x10000, so the directory begins exactly at mtd2's
		// start and fills its one block.
		ap::SetFlash(std::string(0x30000, '\x5A') + Directory(3));
		ap::Set("mtd", kTable);
		ap::ClearLog();
		MOLBErrorSet(0x1234); // no MTD function touches the error state
	}

	// The sentinel is checked after every test, including ones whose calls fail, so a call that
	// writes the error state on any path fails the test that made it.
	void TearDown() override { EXPECT_EQ(MOLBErrorGet(), 0x1234); }

	// The FIS directory block with n entries, then erased flash.
	static std::string Directory(int n)
	{
		// Entry i is named "part<i>", starts at 0x10000 * i, is 0x10000 long and carries 0x100 * i
		// as its last value; the tests treat each entry as 256 bytes, so Directory(3) is 768 bytes
		// of entries and then erased bytes up to the end of the block.
		std::string dir;
		for (int i = 0; i < n; i++)
			dir += ap::FisEntry("part" + std::to_string(i), 0x10000 * i, 0x10000, 0x100 * i);
		// The padding makes the result exactly one 64 KiB block whenever the entries fit, which
		// SetDirectory needs to keep the image length unchanged.
		return dir + std::string(0x10000 - dir.size(), '\xFF');
	}

	static void SetDirectory(const std::string &dir)
	{
		// Only mtd2's block is replaced, so mtd0 and mtd1 keep what they hold.
		std::string image = ap::Flash();
		image.replace(0x30000, 0x10000, dir);
		ap::SetFlash(image);
	}

	// Syslog lines at LOG_ERR, with the source line of "%s(%d)" shown as N.
	std::vector<std::string> Errors()
	{
		std::vector<std::string> out;
		for (const auto &l : syslog_.Lines()) {
			// priority & 7 keeps only the severity bits, so the facility does not matter; every
			// captured line must be at LOG_ERR.
			EXPECT_EQ(l.priority & 7, LOG_ERR) << l.message;
			std::string m = l.message;
			// Only the first parenthesis pair is looked at, and only when it holds digits alone:
			// "ZEPAMTDErasePartition(123): parameter error" becomes "ZEPAMTDErasePartition(N):
			// parameter error", a line without parentheses stays as logged, and "/dev/mtd2(errno =
			// 0)" is left alone because the function's own "(123)" comes first.
			size_t open = m.find('('), close = m.find(')');
			if (open != std::string::npos && close > open + 1 &&
			    m.find_first_not_of("0123456789", open + 1) == close)
				m.replace(open + 1, close - open - 1, "N");
			out.push_back(m);
		}
		// Emptying the capture makes a later Errors() return only lines logged since this one.
		syslog_.Clear();
		return out;
	}

	static std::string Read(const char *dev, off_t off, size_t len)
	{
		// Reading goes through the device node, so it shows what the emulated driver serves; a
		// failed open or read gives an empty string, and a short read shrinks buf to the bytes
		// that came back.
		std::string buf(len, '\0');
		int fd = open(dev, O_RDONLY | O_CLOEXEC);
		ssize_t n = pread(fd, buf.data(), len, off);
		close(fd);
		buf.resize(n < 0 ? 0 : n);
		return buf;
	}
};

using Lines = std::vector<std::string>;

// The erase is one MEMERASE spanning mtd0's whole 0x20000, both 64 KiB blocks, with the size taken
// from MEMGETINFO; mtd1's first byte, still 0x5A, shows it stops at mtd0's end.
TEST_F(Mtd, EraseClearsTheWholeDeviceInOneRequest)
{
	ASSERT_EQ(ZEPAMTDErasePartition("/dev/mtd0"), 0);
	// Each log line names the device and the request; a failed request ends with "-> " and its
	// errno name.
	EXPECT_EQ(ap::Log(), "mtd0 open rw\nmtd0 MEMGETINFO\nmtd0 MEMERASE 0x00000000 0x00020000\n"
	                     "mtd0 close\n");
	EXPECT_EQ(Read("/dev/mtd0", 0, 0x20000), std::string(0x20000, '\xFF'));
	EXPECT_EQ(Read("/dev/mtd1", 0, 1), "\x5A");
	EXPECT_EQ(Errors(), Lines{});
}

TEST_F(Mtd, EraseFailuresAreLoggedAndTheDeviceClosed)
{
	// A null name is refused before any open, so it adds nothing to the request log.
	EXPECT_EQ(ZEPAMTDErasePartition(nullptr), -1);
	EXPECT_EQ(ZEPAMTDErasePartition("/dev/mtd5"), -1); // no such partition
	ap::Set("faults", "fail mtd1 MEMGETINFO 1 EIO\n");
	EXPECT_EQ(ZEPAMTDErasePartition("/dev/mtd1"), -1);
	// Marking mtd1's whole range locked makes the driver refuse MEMERASE with EROFS (30); that
	// failure line has no "function(N):" prefix and ends with a newline.
	ap::Set("mtd", std::string(kTable) + "locked 0x20000 0x10000\n");
	EXPECT_EQ(ZEPAMTDErasePartition("/dev/mtd1"), -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDErasePartition(N): parameter error",
		"ZEPAMTDErasePartition(N): fail to open mtd device /dev/mtd5, errno = 19",
		"ZEPAMTDErasePartition(N): Could not get MTD device info for /dev/mtd1, errno = 5",
		"Could not erase MTD device: /dev/mtd1, errno = 30\n",
	}));
	// Each device opened is closed again, also after a failure.
	EXPECT_EQ(ap::Log(), "mtd5 open rw -> ENODEV\n"
	                     "mtd1 open rw\nmtd1 MEMGETINFO -> EIO\nmtd1 close\n"
	                     "mtd1 open rw\nmtd1 MEMGETINFO\nmtd1 MEMERASE 0x00000000 0x00010000 -> EROFS\n"
	                     "mtd1 close\n");
	// The refused erase leaves mtd1's contents as they were.
	EXPECT_EQ(Read("/dev/mtd1", 0, 1), "\x5A");
}

TEST_F(Mtd, LockAndUnlockCoverTheWholeDevice)
{
	ASSERT_EQ(ZEPAMTDLockPartition("/dev/mtd0"), 0);
	EXPECT_NE(ap::Get("mtd").find("locked 0x00000000 0x00020000\n"), std::string::npos);
	EXPECT_EQ(ZEPAMTDErasePartition("/dev/mtd0"), -1);
	EXPECT_NE(ap::Log().find("mtd0 MEMLOCK 0x00000000 0x00020000\n"), std::string::npos);

	// Any lock value other than 1 unlocks.
	for (int lock : {0, 2, -1}) {
		// Each round locks first, so every unlock has a lock to undo, and the log is cleared in
		// between so only the unlock's requests are compared.
		ASSERT_EQ(ZEPAMTDILock("/dev/mtd0", 1), 0);
		ap::ClearLog();
		ASSERT_EQ(ZEPAMTDILock("/dev/mtd0", lock), 0);
		EXPECT_EQ(ap::Log(), "mtd0 open rw\nmtd0 MEMGETINFO\nmtd0 MEMUNLOCK 0x00000000 0x00020000\n"
		                     "mtd0 close\n") << lock;
		EXPECT_EQ(ap::Get("mtd").find("locked"), std::string::npos) << lock;
	}
	// The wrappers round-trip: after lock then unlock, erasing mtd0 goes through.
	ASSERT_EQ(ZEPAMTDLockPartition("/dev/mtd0"), 0);
	ASSERT_EQ(ZEPAMTDUnlockPartition("/dev/mtd0"), 0);
	EXPECT_EQ(ZEPAMTDErasePartition("/dev/mtd0"), 0);

	// Drops the line of the refused erase above so Errors() sees only the four failures below.
	syslog_.Clear();
	// Both directions share one failure line, so the first two entries differ only in errno: 5 for
	// the unlock's EIO, 1 for the lock's EPERM.
	ap::Set("faults", "fail mtd1 MEMUNLOCK 1 EIO\nfail mtd1 MEMLOCK 1 EPERM\n");
	EXPECT_EQ(ZEPAMTDUnlockPartition("/dev/mtd1"), -1);
	EXPECT_EQ(ZEPAMTDLockPartition("/dev/mtd1"), -1);
	// The wrapper's null name is reported under ZEPAMTDILock's name.
	EXPECT_EQ(ZEPAMTDLockPartition(nullptr), -1);
	EXPECT_EQ(ZEPAMTDILock("/dev/mtd6", 1), -1);
	EXPECT_EQ(Errors(), (Lines{
		"Could not lock/unlock MTD device: /dev/mtd1, errno = 5\n",
		"Could not lock/unlock MTD device: /dev/mtd1, errno = 1\n",
		"ZEPAMTDILock(N): parameter error",
		"ZEPAMTDILock(N): fail to open mtd device /dev/mtd6, errno = 19",
	}));
}

TEST_F(Mtd, DeviceInfoZeroesTheWholeBufferAndFillsTheDriversRecord)
{
	// 48 bytes of 0xAA, 16 more than mtd_info_user's 32: the record fills the start and bytes 32
	// to 47 end up zero, so the whole given length is cleared; the device is opened read-only
	// ("open r"), unlike erase and lock.
	unsigned char buf[48];
	memset(buf, 0xAA, sizeof buf);
	ASSERT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd0", buf, sizeof buf), 0);
	mtd_info_user info;
	memcpy(&info, buf, sizeof info);
	EXPECT_EQ(info.size, 0x20000u);
	EXPECT_EQ(info.erasesize, 0x10000u);
	EXPECT_EQ(std::string((char *)buf + 32, 16), std::string(16, '\0'));
	EXPECT_EQ(ap::Log(), "mtd0 open r\nmtd0 MEMGETINFO\nmtd0 close\n");

	// Too small a buffer is refused before anything is opened or written.
	ap::ClearLog();
	memset(buf, 0xAA, sizeof buf);
	// 31 is one byte short of the record.
	EXPECT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd0", buf, 31), -1);
	EXPECT_EQ(buf[0], 0xAA);
	EXPECT_EQ(ap::Log(), "");
	EXPECT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd0", nullptr, 32), -1);
	EXPECT_EQ(ZEPAMTDGetDeviceInfo(nullptr, buf, 32), -1);
	// Unlike erase and lock, this open failure line names no device.
	EXPECT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd7", buf, 32), -1);
	ap::Set("faults", "fail mtd1 MEMGETINFO 1 EIO\n");
	EXPECT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd1", buf, 32), -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDGetDeviceInfo(N): parameter error",
		"ZEPAMTDGetDeviceInfo(N): parameter error",
		"ZEPAMTDGetDeviceInfo(N): parameter error",
		"ZEPAMTDGetDeviceInfo(N): fail to open mtd device, errno = 19",
		"ZEPAMTDGetDeviceInfo(N): fail to get mtd size, errno = 5",
	}));
}

TEST_F(Mtd, PartitionInfoMeasuresThenCopiesTheDirectory)
{
	int bytes = -1;
	// A null buffer with size 0 measures: the call counts entries up to the first erased one,
	// returns 3 and writes 3 * 256 = 768 to bytes.
	ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 0, &bytes), 3);
	EXPECT_EQ(bytes, 768);

	std::string buf(768, '\0');
	bytes = -1;
	ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", buf.data(), buf.size(), &bytes), 3);
	EXPECT_EQ(bytes, 768);
	EXPECT_EQ(buf, Directory(3).substr(0, 768));

	// One entry short: the entries that fit are copied, the count is not written.
	std::string small(512, '\0');
	bytes = -1;
	// The shortfall is reported as -1 and a "not enough memory" line.
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", small.data(), small.size(), &bytes), -1);
	EXPECT_EQ(bytes, -1);
	EXPECT_EQ(small, Directory(3).substr(0, 512));
	EXPECT_EQ(Errors(), Lines{"ZEPAMTDGetPartitionInfo(N): not enough memory"});
}

TEST_F(Mtd, PartitionInfoOfAnEmptyOrUnendedDirectory)
{
	// All 0xFF: the first entry is already erased, so both forms give 0 entries and 0 bytes with
	// no error line.
	SetDirectory(Directory(0));
	int bytes = -1;
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 0, &bytes), 0);
	EXPECT_EQ(bytes, 0);
	char one[256];
	bytes = -1;
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", one, sizeof one, &bytes), 0);
	EXPECT_EQ(bytes, 0);

	// No erased entry before the end of the device: the read at the end comes up short.
	SetDirectory(std::string(0x10000, 'p'));
	// The buffer is twice the device, so the copying form fails on the read past mtd2's end rather
	// than on room; the line shows errno 0 because a short read sets no errno.
	std::string buf(0x20000, '\0');
	bytes = -1;
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 0, &bytes), -1);
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", buf.data(), buf.size(), &bytes), -1);
	EXPECT_EQ(bytes, -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDGetPartitionInfo(N): failed to read from /dev/mtd2(errno = 0)",
		"ZEPAMTDGetPartitionInfo(N): failed to read from /dev/mtd2(errno = 0)",
	}));

	// With EIO injected into mtd2's read the same line carries errno 5.
	ap::Set("faults", "fail mtd2 read 1 EIO\n");
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 0, &bytes), -1);
	EXPECT_EQ(Errors(), Lines{"ZEPAMTDGetPartitionInfo(N): failed to read from /dev/mtd2(errno = 5)"});
}

TEST_F(Mtd, PartitionInfoRefusesRequestsThatAreNeitherKind)
{
	char buf[256];
	int bytes = -1;
	// Accepted are a null buffer with size 0 to measure or a buffer with a positive size to copy,
	// both with a device and a bytes pointer; each case here fails before any open, as the empty
	// log shows.
	EXPECT_EQ(ZEPAMTDGetPartitionInfo(nullptr, nullptr, 0, &bytes), -1);
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 0, nullptr), -1);
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", buf, 0, &bytes), -1);
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", buf, -256, &bytes), -1);
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd2", nullptr, 256, &bytes), -1);
	EXPECT_EQ(bytes, -1);
	EXPECT_EQ(ap::Log(), ""); // nothing opened
	// mtd4 is not in kTable, so its open fails with ENODEV (19).
	EXPECT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd4", nullptr, 0, &bytes), -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDGetPartitionInfo(N): parameter error",
		"ZEPAMTDGetPartitionInfo(N): parameter error",
		"ZEPAMTDGetPartitionInfo(N): parameter error",
		"ZEPAMTDGetPartitionInfo(N): parameter error",
		"ZEPAMTDGetPartitionInfo(N): parameter error",
		"ZEPAMTDGetPartitionInfo(N): fail to open mtd device, errno = 19",
	}));
}

TEST_F(Mtd, IsMSysReadsBitZeroOfTheKernelsFlashKind)
{
	// The expected value follows bit 0 of flash_kind, so 2 gives 0 and 3 gives 1; no case logs an
	// error.
	struct {
		const char *kernel;
		const char *faults;
		int msys;
	} cases[] = {
		{"", "", 0}, // a kernel without the call: FIS flash
		{"flash_kind 0\n", "", 0},
		{"flash_kind 1\n", "", 1},
		{"flash_kind 2\n", "", 0},
		{"flash_kind 3\n", "", 1},
		{"flash_kind 1\n", "fail kernel 401 1 EIO\n", 0}, // the word is not read after a failure
	};
	for (auto &c : cases) {
		ap::Set("kernel", c.kernel);
		ap::Set("faults", c.faults);
		// Both settings are written every round, so one case's fault does not carry into the next.
		EXPECT_EQ(ZEPAMTDIsMSys(), c.msys) << c.kernel << c.faults;
	}
	EXPECT_EQ(Errors(), Lines{});
}

TEST_F(Mtd, ModifyFisEntryRewritesTheNamedDirectoryEntry)
{
	// part1 is entry 1, so its 256 bytes start at offset 256 of mtd2; one MEMMODIFYFISENTRY
	// carries the name and three numbers and the entry is rewritten in place.
	MTDFISENTRY e = {"part1", 0x20000, 0x20000, 0x12345};
	ASSERT_EQ(ZEPAMTDModifyFISEntry("/dev/mtd2", &e), 0);
	EXPECT_EQ(ap::Log(), "mtd2 open rw\n"
	                     "mtd2 MEMMODIFYFISENTRY \"part1\" 0x00020000 0x00020000 0x00012345\n"
	                     "mtd2 close\n");
	EXPECT_EQ(Read("/dev/mtd2", 256, 256), ap::FisEntry("part1", 0x20000, 0x20000, 0x12345));

	MTDFISENTRY unknown = {"zImage", 0, 0x10000, 1};
	// An unknown name is refused by the driver with ENOENT (2).
	EXPECT_EQ(ZEPAMTDModifyFISEntry("/dev/mtd2", &unknown), -1);
	EXPECT_EQ(ZEPAMTDModifyFISEntry("/dev/mtd2", nullptr), -1);
	EXPECT_EQ(ZEPAMTDModifyFISEntry(nullptr, &e), -1);
	EXPECT_EQ(ZEPAMTDModifyFISEntry("/dev/mtd3", &e), -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 2\n",
		"ZEPAMTDModifyFISEntry(N): parameter error",
		"ZEPAMTDModifyFISEntry(N): parameter error",
		"ZEPAMTDModifyFISEntry(N): fail to open mtd device /dev/mtd3, errno = 19",
	}));
}

TEST_F(Mtd, ModifyPartitionSizeGivesTheDeviceItsNewRange)
{
	// mtd1 becomes 0x20000 long from 0x10000; a 32-byte buffer, the smallest accepted, reads the
	// new size back, and the emulator's table holds the new line.
	ASSERT_EQ(ZEPAMTDModifyPartitionSize("/dev/mtd1", 0x10000, 0x20000), 0);
	unsigned char buf[32];
	ASSERT_EQ(ZEPAMTDGetDeviceInfo("/dev/mtd1", buf, sizeof buf), 0);
	mtd_info_user info;
	memcpy(&info, buf, sizeof info);
	EXPECT_EQ(info.size, 0x20000u);
	EXPECT_NE(ap::Get("mtd").find("mtd1 0x00010000 0x00020000\n"), std::string::npos);
	EXPECT_NE(ap::Log().find("mtd1 open rw\nmtd1 MEMMODIFYPARTSIZE 0x00010000 0x00020000\nmtd1 close\n"),
	          std::string::npos);

	// A start of 0x8000, half an erase block, is refused with EINVAL (22).
	EXPECT_EQ(ZEPAMTDModifyPartitionSize("/dev/mtd1", 0x8000, 0x10000), -1);
	EXPECT_EQ(ZEPAMTDModifyPartitionSize(nullptr, 0, 0x10000), -1);
	EXPECT_EQ(ZEPAMTDModifyPartitionSize("/dev/mtd3", 0, 0x10000), -1);
	EXPECT_EQ(Errors(), (Lines{
		"Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 22\n",
		"ZEPAMTDModifyPartitionSize(N): parameter error",
		"ZEPAMTDModifyPartitionSize(N): fail to open mtd device /dev/mtd3, errno = 19",
	}));
}

} // namespace
