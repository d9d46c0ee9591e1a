// The platform seam where no emulator serves the appliance: every vendor call answers
// as a kernel without it, never with an invented success or failure.
#include <errno.h>

#include <gtest/gtest.h>

#include "mtd.h"
#include "zepa_platform.h"

namespace {

TEST(Platform, WithoutTheEmulatorTheVendorCallsAreMissing)
{
	uint32_t word = 0xAAAA;
	errno = 0;
	EXPECT_EQ(ZEPAPlatformFlashKind(&word), -1);
	EXPECT_EQ(errno, ENOSYS);
	EXPECT_EQ(word, 0xAAAAu);
	errno = 0;
	EXPECT_EQ(ZEPAPlatformMtdBuffer(1), -1);
	EXPECT_EQ(errno, ENOSYS);
	EXPECT_EQ(ZEPAMTDIsMSys(), 0); // such a kernel has FIS flash
}

} // namespace
