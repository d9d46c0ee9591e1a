// Test entry point: refuses to run anywhere but inside the test sandbox, because the
// code under test writes the host's real /etc, /tmp/lock and /dev paths.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <linux/magic.h>

#include <gtest/gtest.h>

#include "testkit.h"

int main(int argc, char **argv)
{
	struct statfs st;
	const char *marker = getenv("ZEPA_SANDBOX");
	if (!marker || strcmp(marker, "1") != 0 || statfs("/etc", &st) != 0 ||
	    st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "%s: refusing to run outside the test sandbox "
		        "(run it through ctest or tests/sandbox/sandbox)\n", argv[0]);
		return 2;
	}
	if (const int child = testkit::RunChild(argc, argv); child >= 0)
		return child;
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
