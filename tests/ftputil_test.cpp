// The FTP chroot user list: hand-written files read, added to and removed from, the
// exact bytes left behind, and every failure leaving the file (and the caller's list)
// as it was.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_list.h"
#include "testkit.h"
#include "zepa_ftputil.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kList[] = "/usr/zepa/etc/ftpchroot.conf";

using Names = std::vector<std::string>;

struct List {
	MOLBSZLIST *p = PslMOLBSzListAlloc(1024);
	explicit List(const Names &names, int32_t sortMode = MOLB_SZLIST_UNSORTED)
	{
		p->sortMode = sortMode;
		for (const auto &n : names)
			EXPECT_GE(MOLBSzListPush(&p, n.c_str()), 0);
	}
	~List() { MOLBSzListFree(p); }
	Names Items() const
	{
		Names out;
		for (int32_t i = 0; i < p->cItems; i++)
			out.push_back(SzMOLBSzListGet(p, i));
		return out;
	}
};

// What /usr/zepa/etc holds besides the list: a temporary left behind shows here.
Names EtcEntries()
{
	return testkit::ListDir("/usr/zepa/etc");
}

class FtpChroot : public testing::Test {
protected:
	void SetUp() override
	{
		testkit::MakeDirs("/usr/zepa/etc");
		unlink(kList);
		MOLBFaultSimReset();
	}
	void TearDown() override { MOLBFaultSimReset(); }
	// Lays the file (nullptr: none) with the mode given.
	static void Lay(const char *text, mode_t mode = 0644)
	{
		unlink(kList);
		if (text != nullptr) {
			WriteFile(kList, text, mode);
			chmod(kList, mode);
		}
	}
};

TEST_F(FtpChroot, Enumerate)
{
	struct {
		const char *file;
		Names before;
		int result;
		Names after;
	} rows[] = {
		{nullptr, {"a", "b", "c"}, 0, {"a", "b", "c"}},
		{"ann\nbob\n", {"x", "y", "z"}, 5, {"x", "y", "z", "ann", "bob"}},
		// Comments and empty lines carry no name; a last line without its end does.
		{"#comment\n\nann\n# bob\nbob", {}, 2, {"ann", "bob"}},
		{"", {}, 0, {}},
	};
	for (const auto &r : rows) {
		Lay(r.file);
		List list(r.before);
		EXPECT_EQ(ZEPAFTPEnumChrootUser(&list.p), r.result) << (r.file ? r.file : "(none)");
		EXPECT_EQ(list.Items(), r.after);
	}
	EXPECT_EQ(ZEPAFTPEnumChrootUser(nullptr), -1);
	MOLBSZLIST *none = nullptr;
	EXPECT_EQ(ZEPAFTPEnumChrootUser(&none), -1);
}

TEST_F(FtpChroot, EnumerateFailures)
{
	testkit::Syslog syslog;
	// A file that cannot be opened, and a directory that opens but cannot be read: no
	// list passes for the file's content.
	Lay("ann\n", 0);
	List list({"x"});
	EXPECT_EQ(ZEPAFTPEnumChrootUser(&list.p), -1);
	testkit::MakeDirs(std::string(kList) + ".d");
	unlink(kList);
	ASSERT_EQ(rename((std::string(kList) + ".d").c_str(), kList), 0);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAFTPEnumChrootUser(&list.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ);
	EXPECT_EQ(list.Items(), Names{"x"});
	auto lines = syslog.Lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "ftputil_chroot_user_enum(",
	                                     ") fopen failed!! err=[Permission denied]\n"))
		<< lines[0].message;
	EXPECT_TRUE(testkit::IsSourceMessage(lines[1].message, "ftputil_chroot_user_enum(",
	                                     ") getline failed!! err=[Is a directory]\n"))
		<< lines[1].message;
}

TEST_F(FtpChroot, Add)
{
	struct {
		const char *file; // nullptr: missing
		Names add;
		const char *after;
		Names left; // the caller's list afterwards: the names appended
	} rows[] = {
		{"ann\n", {"Ann"}, "ann\n", {}},
		{nullptr, {"carl", "ann", "carl"}, "carl\nann\ncarl\n", {"carl", "ann", "carl"}},
		{"#comment\nann\n\nbob", {"BOB", "dave", "Ann", "bob"}, "ann\nbob\ndave\n", {"dave"}},
		{"ann\n", {}, "ann\n", {}},
		// Names compare as ICU upper-cases them.
		{"jürgen\n", {"JÜRGEN", "émile"}, "jürgen\némile\n", {"émile"}},
	};
	for (const auto &r : rows) {
		Lay(r.file);
		List list(r.add);
		EXPECT_EQ(ZEPAFTPAddChrootUser(list.p), 0) << (r.file ? r.file : "(none)");
		EXPECT_EQ(ReadFile(kList), r.after);
		EXPECT_EQ(list.Items(), r.left);
		EXPECT_EQ(EtcEntries(), Names{"ftpchroot.conf"});
	}
	// A list sorted ignoring case, as the user changes keep it.
	Lay("bob\n");
	List sorted({"Adam", "BOB", "carl"}, MOLB_SZLIST_SORTED_NOCASE);
	EXPECT_EQ(ZEPAFTPAddChrootUser(sorted.p), 0);
	EXPECT_EQ(ReadFile(kList), "bob\nAdam\ncarl\n");
	EXPECT_EQ(sorted.Items(), (Names{"Adam", "carl"}));
	EXPECT_EQ(ZEPAFTPAddChrootUser(nullptr), -1);
}

TEST_F(FtpChroot, RewriteKeepsModeAndOwner)
{
	Lay("ann\n", 0604);
	ASSERT_EQ(chown(kList, 1000, 100), 0);
	List add({"bob"});
	ASSERT_EQ(ZEPAFTPAddChrootUser(add.p), 0);
	List remove({"ANN"});
	ASSERT_EQ(ZEPAFTPDeleteChrootUser(remove.p), 0);
	EXPECT_EQ(ReadFile(kList), "bob\n");
	struct stat st {};
	ASSERT_EQ(stat(kList, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0604u);
	EXPECT_EQ(st.st_uid, 1000u);
	EXPECT_EQ(st.st_gid, 100u);
}

TEST_F(FtpChroot, AddRefusesWithoutTouchingTheFile)
{
	// A file that exists but cannot be read is not overwritten with the new names.
	Lay("ann\nbob\n", 0);
	List list({"carl"});
	EXPECT_EQ(ZEPAFTPAddChrootUser(list.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	chmod(kList, 0644);
	EXPECT_EQ(ReadFile(kList), "ann\nbob\n");
	EXPECT_EQ(list.Items(), Names{"carl"});

	// Names that would not read back as themselves.
	for (const char *bad : {"", "#carl", "carl\nroot", "carl\r"}) {
		List names({"dave", bad});
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAFTPAddChrootUser(names.p), -1) << bad;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_EQ(ReadFile(kList), "ann\nbob\n");
	}
	unlink(kList);
	List names({"carl\n"});
	EXPECT_EQ(ZEPAFTPAddChrootUser(names.p), -1);
	EXPECT_FALSE(testkit::Exists(kList));
}

TEST_F(FtpChroot, Delete)
{
	struct {
		const char *file;
		Names remove;
		const char *after; // nullptr: still missing
	} rows[] = {
		{"#comment\nann\nbob\n", {"ANN"}, "bob\n"},
		{"ann\nbob\nann\ncarl", {"ann", "Carl"}, "bob\n"},
		{"ann\n", {"bob"}, "ann\n"},
		{nullptr, {"ann"}, nullptr},
	};
	for (const auto &r : rows) {
		Lay(r.file);
		List list(r.remove);
		EXPECT_EQ(ZEPAFTPDeleteChrootUser(list.p), 0) << (r.file ? r.file : "(none)");
		EXPECT_EQ(ReadFile(kList), r.after ? std::optional<std::string>(r.after) : std::nullopt);
		EXPECT_EQ(list.Items(), r.remove);
	}
	EXPECT_EQ(ZEPAFTPDeleteChrootUser(nullptr), -1);

	testkit::Syslog syslog;
	Lay("ann\n", 0);
	List list({"ann"});
	EXPECT_EQ(ZEPAFTPDeleteChrootUser(list.p), -1);
	auto lines = syslog.Lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "ZEPAFTPDeleteChrootUser(",
	                                     ") fopen failed!! err=[Permission denied]\n"))
		<< lines[0].message;
}

// Each failure the file system cannot give on demand, at each step of the rewrite:
// the file stays byte for byte, no temporary stays, and the caller's list is as given.
TEST_F(FtpChroot, FailedRewritesLeaveEverythingAsItWas)
{
	const char before[] = "#comment\nann\nbob\n";
	struct {
		int site;
		int32_t code;
	} faults[] = {
		{MOLB_FAULT_READ, MOLB_ERR_READ},     {MOLB_FAULT_FSYNC, MOLB_ERR_WRITE},
		{MOLB_FAULT_FCHOWN, MOLB_ERR_WRITE},  {MOLB_FAULT_FCHMOD, MOLB_ERR_WRITE},
		{MOLB_FAULT_FCLOSE, MOLB_ERR_WRITE},
	};
	for (const auto &f : faults) {
		for (bool add : {true, false}) {
			Lay(before, 0640);
			List list({"Bob", "carl"});
			MOLBFaultSimSet(f.site, 1, EIO, 1);
			int rc = add ? ZEPAFTPAddChrootUser(list.p) : ZEPAFTPDeleteChrootUser(list.p);
			MOLBFaultSimReset();
			EXPECT_EQ(rc, -1) << f.site << (add ? " add" : " delete");
			EXPECT_EQ(MOLBErrorGet(), f.code) << f.site;
			EXPECT_EQ(ReadFile(kList), before) << f.site;
			EXPECT_EQ(list.Items(), (Names{"Bob", "carl"}));
			EXPECT_EQ(EtcEntries(), Names{"ftpchroot.conf"}) << f.site;
		}
	}
	// A missing file that cannot be written whole is not left half made.
	for (int site : {MOLB_FAULT_FSYNC, MOLB_FAULT_FCLOSE}) {
		Lay(nullptr);
		List list({"carl"});
		MOLBFaultSimSet(site, 1, EIO, 1);
		EXPECT_EQ(ZEPAFTPAddChrootUser(list.p), -1);
		MOLBFaultSimReset();
		EXPECT_EQ(EtcEntries(), Names{}) << site;
	}
}

// A FIFO planted at the list's path is never opened for reading or writing: both
// changes fail at once, nothing hangs and nothing is created beside it.
TEST_F(FtpChroot, PlantedFifoIsRefusedAtOnce)
{
	testkit::NoHang guard(30);
	ASSERT_EQ(mkfifo(kList, 0600), 0);
	for (bool add : {true, false}) {
		List list({"bob"});
		MOLBErrorSet(0);
		EXPECT_EQ(add ? ZEPAFTPAddChrootUser(list.p) : ZEPAFTPDeleteChrootUser(list.p), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN) << add;
		EXPECT_EQ(EtcEntries(), Names{"ftpchroot.conf"}) << add;
		EXPECT_EQ(list.Items(), Names{"bob"});
	}
	// nor is it read: the read would block, with the account locks held
	List all({});
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAFTPEnumChrootUser(&all.p), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	struct stat st;
	ASSERT_EQ(lstat(kList, &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
