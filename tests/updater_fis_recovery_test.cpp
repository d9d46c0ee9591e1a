// The FIS directory recovery on the emulated boot flash: the built-in directory it
// writes, the requests it makes of the driver, and the partition locked again on every
// way out.
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "byte_order.h"
#include "fixups.h"
#include "mtd.h"
#include "patch.h"
#include "testkit.h"
#include "updater.h"

namespace ap = testkit::appliance;

namespace {

// The tovlin layout on 64 KiB blocks; mtd5 holds the FIS directory.
const char kTable[] =
	"erasesize 0x10000\n"
	"mtd0 0x00000 0x10000\n"
	"mtd1 0x10000 0x10000\n"
	"mtd2 0x20000 0x10000\n"
	"mtd3 0x30000 0x10000\n"
	"mtd4 0x40000 0x10000\n"
	"mtd5 0x50000 0x10000\n";

// One entry as RedBoot stores it: memory base equal to the flash base, entry point 0.
std::string Entry(const std::string &name, uint32_t base, uint32_t size, uint32_t len)
{
	std::string e(256, '\0');
	e.replace(0, name.size(), name);
	molb::PutLE32(&e[16], base);
	molb::PutLE32(&e[20], base);
	molb::PutLE32(&e[24], size);
	molb::PutLE32(&e[32], len);
	return e;
}

const std::string kImage = Entry("RedBoot", 0xFFF00000, 0x40000, 0x3A448) +
                           Entry("zImage", 0xFFE00000, 0xD0000, 0xC5EDA) +
                           Entry("rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C) +
                           Entry("vendor", 0xFFED0000, 0x10000, 0x10000) +
                           Entry("RedBoot Config", 0xFFEE0000, 0x10000, 0x10000) +
                           Entry("FIS Directory", 0xFFFF0000, 0x10000, 0x600);

// A damaged directory: garbage where the entries should be.
const std::string kDamaged = std::string(0x10000, '\x3C');

class FisRecovery : public testing::Test {
protected:
	testkit::Syslog syslog_;

	void SetUp() override
	{
		ap::SetFlash(std::string(0x50000, '\x5A') + kDamaged);
		ap::Set("mtd", std::string(kTable) + "locked 0x50000 0x10000\n");
		ap::ClearLog();
		strcpy(gszDevMtdPartition, "/dev/mtd5");
	}

	static std::string Directory() { return ap::Flash().substr(0x50000, 0x10000); }

	// LOG_ERR lines, with the source line numbers of "updater:N(" and "Func(N):" shown
	// as N.
	std::vector<std::string> Errors()
	{
		std::vector<std::string> out;
		for (const auto &l : syslog_.Lines()) {
			EXPECT_EQ(l.priority & 7, LOG_ERR) << l.message;
			std::string m = l.message;
			if (m.rfind("updater:", 0) == 0) {
				m.replace(8, m.find('(') - 8, "N");
			} else {
				size_t open = m.find('('), close = m.find(')');
				if (open != std::string::npos && close > open + 1 &&
				    m.find_first_not_of("0123456789", open + 1) == close)
					m.replace(open + 1, close - open - 1, "N");
			}
			out.push_back(m);
		}
		return out;
	}

	static void ExpectLockedAgain()
	{
		EXPECT_NE(ap::Get("mtd").find("locked 0x00050000 0x00010000\n"), std::string::npos)
			<< ap::Get("mtd");
	}
};

using Lines = std::vector<std::string>;

TEST_F(FisRecovery, WritesTheBuiltInDirectory)
{
	ASSERT_EQ(RecoverFISDirTable_Q7X_V284(), 0);
	EXPECT_EQ(Directory(), kImage + std::string(0x10000 - kImage.size(), '\xFF'));
	EXPECT_EQ(ap::Flash().substr(0, 0x50000), std::string(0x50000, '\x5A'));
	EXPECT_EQ(ap::Log(), "mtd5 open rw\nmtd5 MEMGETINFO\nmtd5 MEMUNLOCK 0x00000000 0x00010000\nmtd5 close\n"
	                     "mtd5 open rw\nmtd5 MEMGETINFO\nmtd5 MEMERASE 0x00000000 0x00010000\nmtd5 close\n"
	                     "mtd5 open w\nmtd5 write 0x00000000 1536\nmtd5 close\n"
	                     "mtd5 open rw\nmtd5 MEMGETINFO\nmtd5 MEMLOCK 0x00000000 0x00010000\nmtd5 close\n");
	ExpectLockedAgain();
	EXPECT_EQ(Errors(), Lines{});

	// The directory reader finds the six entries and the erased flash behind them.
	std::vector<FISENTRY> entries(8);
	int bytes = 0;
	ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd5", entries.data(), 8 * sizeof(FISENTRY), &bytes), 6);
	EXPECT_EQ(bytes, 1536);
	EXPECT_STREQ(entries[4].name, "RedBoot Config");
	EXPECT_EQ(entries[1].flash_base, 0xFFE00000u);
	EXPECT_EQ(entries[5].data_length, 0x600u);
}

TEST_F(FisRecovery, FailuresLockThePartitionAgain)
{
	struct Case {
		const char *faults;
		Lines errors;
		bool erased; // the directory was erased before the failure
	} cases[] = {
		{"fail mtd5 MEMUNLOCK 1 EIO\n",
		 {"Could not lock/unlock MTD device: /dev/mtd5, errno = 5\n",
		  "updater:N(RecoverFISDirTable_Q7X_V284) ZEPAMTDUnlockPartition(/dev/mtd5) fail"},
		 false},
		{"fail mtd5 MEMERASE 1 EIO\n",
		 {"Could not erase MTD device: /dev/mtd5, errno = 5\n",
		  "updater:N(RecoverFISDirTable_Q7X_V284) ZEPAMTDErasePartition(/dev/mtd5) fail"},
		 false},
		{"fail mtd5 open 3 EBUSY\n",
		 {"updater:N(RecoverFISDirTable_Q7X_V284) open(/dev/mtd5) fail"}, true},
		{"fail mtd5 write 1 EIO\n",
		 {"updater:N(RecoverFISDirTable_Q7X_V284) write(/dev/mtd5) fail"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		SetUp();
		syslog_.Clear();
		ap::Set("faults", c.faults);
		EXPECT_EQ(RecoverFISDirTable_Q7X_V284(), -1);
		EXPECT_EQ(Errors(), c.errors);
		EXPECT_EQ(Directory(), c.erased ? std::string(0x10000, '\xFF') : kDamaged);
		EXPECT_NE(ap::Log().find("mtd5 MEMLOCK 0x00000000 0x00010000\n"), std::string::npos)
			<< ap::Log();
		ExpectLockedAgain();
		ap::Set("faults", "");
	}
}

// A directory partition too small for the image: the write goes on after the part the
// device took, and the end of the device is a failure, not an endless loop.
TEST_F(FisRecovery, ShortWriteContinuesThenFailsAtTheDeviceEnd)
{
	ap::Set("mtd", "erasesize 0x400\nmtd5 0x50000 0x400\n");
	ap::ClearLog();
	EXPECT_EQ(RecoverFISDirTable_Q7X_V284(), -1);
	EXPECT_EQ(Errors(), Lines{"updater:N(RecoverFISDirTable_Q7X_V284) write(/dev/mtd5) fail"});
	std::string log = ap::Log();
	EXPECT_NE(log.find("mtd5 write 0x00000000 1536\nmtd5 write 0x00000400 512 -> ENOSPC\n"),
	          std::string::npos)
		<< log;
	EXPECT_EQ(ap::Flash().substr(0x50000, 0x400), kImage.substr(0, 0x400));
}

TEST_F(FisRecovery, MissingDeviceFailsAtTheUnlock)
{
	strcpy(gszDevMtdPartition, "/dev/mtd7");
	EXPECT_EQ(RecoverFISDirTable_Q7X_V284(), -1);
	EXPECT_EQ(Errors(), (Lines{
		"ZEPAMTDILock(N): fail to open mtd device /dev/mtd7, errno = 19",
		"updater:N(RecoverFISDirTable_Q7X_V284) ZEPAMTDUnlockPartition(/dev/mtd7) fail",
		"ZEPAMTDILock(N): fail to open mtd device /dev/mtd7, errno = 19",
	}));
	EXPECT_EQ(Directory(), kDamaged);
}

} // namespace
