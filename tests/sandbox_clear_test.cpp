// The clean-ups between the runs of a sweep empty the appliance's folders entry by entry.
// This sandbox binds folders of the build tree writable where a checkout or build tree
// may lie (under /tmp, with a blank in its path, deeper down, on the volume), so that a
// clean-up that entered them would remove their files for good, not fail on a read-only
// bind as it would with the real checkout.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// Where tests/CMakeLists.txt binds the stand-ins of a checkout for this program.
const char *const kBound[] = {"/tmp/zepa co/checkout", "/tmp/deep/er/build", "/volume1/clone"};

bool IsMountPoint(const std::string &path)
{
	struct stat st, up;
	return stat(path.c_str(), &st) == 0 && stat((path + "/..").c_str(), &up) == 0 &&
	       st.st_dev != up.st_dev;
}

TEST(SandboxClear, EmptiesTheFoldersButWhatTheSandboxBound)
{
	for (const char *bound : kBound) {
		ASSERT_TRUE(IsMountPoint(bound)) << bound << " is not bound in this sandbox";
		testkit::MakeDirs(std::string(bound) + "/sdk/base");
		WriteFile(std::string(bound) + "/sentinel", "kept\n");
		WriteFile(std::string(bound) + "/sdk/base/x.cpp", "int x;\n");
	}
	// What a test lays out around them, and the names a clean-up is told to keep.
	struct Entry {
		const char *path;
		bool kept;
	};
	const Entry entries[] = {
		{"/tmp/lock/lock_pw", false},
		{"/tmp/.db.zepauser.0844", false},
		{"/tmp/update.lock", true},
		{"/tmp/zepa co/beside the checkout", false},
		{"/tmp/zepa co/checkout2", false},
		{"/tmp/deep/own", false},
		{"/tmp/deep/er/own/file", false},
		{"/etc/passwd", false},
		{"/volume1/upd@te/VERSION", false},
		{"/volume1/homes/alice/.profile", false},
	};
	for (const Entry &e : entries) {
		std::string path = e.path;
		testkit::MakeDirs(path.substr(0, path.rfind('/')));
		WriteFile(path, "laid out\n");
	}
	// Links into a bound folder go as links; what they point at stays.
	ASSERT_EQ(symlink("/tmp/zepa co/checkout", "/tmp/checkout-link"), 0);
	ASSERT_EQ(symlink("/volume1/clone/sdk", "/etc/sdk-link"), 0);

	ASSERT_TRUE(testkit::ClearFolder("/tmp", {"update.lock"}));
	ASSERT_TRUE(testkit::ClearFolder("/etc"));
	ASSERT_TRUE(testkit::ClearFolder("/volume1"));

	for (const Entry &e : entries)
		EXPECT_EQ(Exists(e.path), e.kept) << e.path;
	EXPECT_FALSE(Exists("/tmp/checkout-link"));
	EXPECT_FALSE(Exists("/etc/sdk-link"));
	EXPECT_FALSE(Exists("/tmp/lock"));
	EXPECT_FALSE(Exists("/volume1/homes"));
	// The library cache the sandbox binds into /etc is not the test's either.
	EXPECT_TRUE(Exists("/etc/ld.so.cache"));
	const std::vector<std::string> onlyThePath = {"er"};
	EXPECT_EQ(testkit::ListDir("/tmp/deep"), onlyThePath);
	for (const char *bound : kBound) {
		SCOPED_TRACE(bound);
		EXPECT_EQ(ReadFile(std::string(bound) + "/sentinel"), "kept\n");
		EXPECT_EQ(ReadFile(std::string(bound) + "/sdk/base/x.cpp"), "int x;\n");
		// What this test wrote into the build tree goes with the test.
		EXPECT_EQ(testkit::Shell("rm -r '" + std::string(bound) + "/sentinel' '" +
		                         std::string(bound) + "/sdk'"),
		          0);
	}
}

} // namespace
