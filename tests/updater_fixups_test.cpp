// The repairs made before the flash is touched: each fix-up on its fixture files, the
// exact bytes it leaves and the exact syslog lines it writes.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "fixups.h"
#include "molb_error.h"
#include "molb_file.h"
#include "testkit.h"
#include "zepa_netbkp.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kInfo[] = "/etc/zepainfo.conf";

// One expected syslog line: its level, the text before the source line number and the
// text after it.
struct LogLine {
	int level;
	std::string head, tail;
};

class FixUps : public testing::Test {
protected:
	testkit::Syslog syslog_;

	void ExpectLog(const std::vector<LogLine> &expected)
	{
		auto lines = syslog_.Lines();
		ASSERT_EQ(lines.size(), expected.size()) << Dump(lines);
		for (size_t i = 0; i < lines.size(); i++) {
			EXPECT_EQ(lines[i].priority & 7, expected[i].level) << lines[i].message;
			EXPECT_TRUE(testkit::IsSourceMessage(lines[i].message, expected[i].head,
			                                     expected[i].tail))
				<< "got:  " << lines[i].message << "\nwant: " << expected[i].head << "N"
				<< expected[i].tail;
		}
		syslog_.Clear();
	}

	// The last line logged, whatever came before it (the base library's own lines name
	// random temporaries).
	void ExpectLastLog(const std::string &head, const std::string &tail)
	{
		auto lines = syslog_.Lines();
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines.back().priority & 7, LOG_ERR) << lines.back().message;
		EXPECT_TRUE(testkit::IsSourceMessage(lines.back().message, head, tail))
			<< "got:  " << lines.back().message << "\nwant: " << head << "N" << tail;
		syslog_.Clear();
	}

	static std::string Dump(const std::vector<testkit::Syslog::Line> &lines)
	{
		std::string out;
		for (const auto &l : lines)
			out += "  <" + std::to_string(l.priority & 7) + "> " + l.message + "\n";
		return out;
	}
};

// ---- FTP passive port range ----

TEST_F(FixUps, FtpPassiveRangeLimitedTo128Ports)
{
	struct Case {
		const char *before, *after;
	} cases[] = {
		// 128 ports stay; 129 or more end at the low port + 127.
		{"ftplowport=\"55536\"\nftphighport=\"55663\"\n", "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
		{"ftplowport=\"55536\"\nftphighport=\"55664\"\n", "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
		{"ftphighport=\"9000\"\nhostname=\"zepa\"\nftplowport=\"1000\"\n",
		 "ftphighport=\"1127\"\nhostname=\"zepa\"\nftplowport=\"1000\"\n"},
		// An absent low port counts as 0.
		{"ftphighport=\"200\"\n", "ftphighport=\"127\"\n"},
		{"ftphighport=\"127\"\n", "ftphighport=\"127\"\n"},
		// No range at all, or one turned round, is left alone.
		{"hostname=\"zepa\"\n", "hostname=\"zepa\"\n"},
		{"ftplowport=\"60000\"\nftphighport=\"50000\"\n", "ftplowport=\"60000\"\nftphighport=\"50000\"\n"},
		{"", ""},
		// Numbers beyond the range of the appliance's 32-bit long stop at its ends, on any
		// machine, and the count does not overflow.
		{"ftplowport=\"-99999999999999999999\"\nftphighport=\"99999999999999999999\"\n",
		 "ftplowport=\"-99999999999999999999\"\nftphighport=\"-2147483521\"\n"},
		{"ftplowport=\"-2147483649\"\nftphighport=\"2147483647\"\n",
		 "ftplowport=\"-2147483649\"\nftphighport=\"-2147483521\"\n"},
		{"ftplowport=\"4294967296\"\nftphighport=\"4294967500\"\n",
		 "ftplowport=\"4294967296\"\nftphighport=\"4294967500\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kInfo, c.before);
		EXPECT_EQ(UpdateFTPPassivePortRange(), 0);
		EXPECT_EQ(ReadFile(kInfo), c.after);
		ExpectLog({});
	}
}

TEST_F(FixUps, FtpPassiveRangeUnreadablePortFails)
{
	const std::string tooLong(130, '1');
	struct Case {
		std::string info;
		const char *tail;
	} cases[] = {
		{"ftplowport=\"" + tooLong + "\"\nftphighport=\"9000\"\n",
		 "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_LOW_PORT) fail"},
		{"ftplowport=\"1000\"\nftphighport=\"" + tooLong + "\"\n",
		 "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_HIGH_PORT) fail"},
	};
	for (const auto &c : cases) {
		WriteFile(kInfo, c.info);
		EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
		EXPECT_EQ(ReadFile(kInfo), c.info);
		ExpectLog({{LOG_ERR, "updater:", c.tail}});
	}
	// A settings file that cannot be opened stops the update as well.
	unlink(kInfo);
	EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
	ExpectLog({{LOG_ERR, "updater:",
	            "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_LOW_PORT) fail"}});
}

TEST_F(FixUps, FtpPassiveRangeStoreFailureFails)
{
	const char info[] = "ftplowport=\"1000\"\nftphighport=\"9000\"\n";
	WriteFile(kInfo, info);
	// The rewrite cannot make its temporary file next to the settings.
	ASSERT_EQ(chmod("/etc", 0555), 0);
	EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kInfo), info);
	ExpectLog({{LOG_ERR, "updater:",
	            "(UpdateFTPPassivePortRange) ZEPAINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[1127]) fail"}});
}

// ---- Code page ----

TEST_F(FixUps, CodepageBecomesLanguageCode)
{
	struct Case {
		const char *before, *after;
	} cases[] = {
		{"codepage=\"932\"\n", "codepage=\"jpn\"\n"},
		{"codepage=\"852\"\n", "codepage=\"plk\"\n"},
		{"codepage=\"866\"\n", "codepage=\"rus\"\n"},
		{"codepage=\"936\"\n", "codepage=\"chs\"\n"},
		{"codepage=\"949\"\n", "codepage=\"krn\"\n"},
		{"codepage=\"950\"\n", "codepage=\"cht\"\n"},
		{"codepage=\"1254\"\n", "codepage=\"trk\"\n"},
		{"a=\"1\"\ncodepage=\"850\"\nb=\"2\"\n", "a=\"1\"\ncodepage=\"enu\"\nb=\"2\"\n"},
		{"codepage=\"437\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"latin\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"\"\n", "codepage=\"enu\"\n"},
		// Too long for its 8 bytes: read as 850.
		{"codepage=\"12345678\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"00000932\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"0000932\"\n", "codepage=\"jpn\"\n"},
		// Absent: stored.
		{"hostname=\"zepa\"\n", "hostname=\"zepa\"\ncodepage=\"enu\"\n"},
		// Already converted by an earlier, failed update: kept.
		{"codepage=\"jpn\"\n", "codepage=\"jpn\"\n"},
		{"codepage=\"enu\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"trk\"\n", "codepage=\"trk\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kInfo, c.before);
		UpdateCodepage("codepage");
		EXPECT_EQ(ReadFile(kInfo), c.after);
		ExpectLog({});
	}
}

TEST_F(FixUps, CodepageEachKeyOnItsOwn)
{
	WriteFile(kInfo, "codepage=\"950\"\ncodepage_mediaservice=\"949\"\ncodepage_apple=\"10001\"\n");
	UpdateCodepage("codepage_mediaservice");
	EXPECT_EQ(ReadFile(kInfo),
	          "codepage=\"950\"\ncodepage_mediaservice=\"krn\"\ncodepage_apple=\"10001\"\n");
	UpdateCodepage("codepage");
	EXPECT_EQ(ReadFile(kInfo),
	          "codepage=\"cht\"\ncodepage_mediaservice=\"krn\"\ncodepage_apple=\"10001\"\n");
	ExpectLog({});
}

TEST_F(FixUps, CodepageStoreFailureIsLogged)
{
	WriteFile(kInfo, "codepage=\"932\"\n");
	ASSERT_EQ(chmod("/etc", 0555), 0);
	UpdateCodepage("codepage");
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kInfo), "codepage=\"932\"\n");
	ExpectLog({{LOG_ERR, "updater (", ") Failed to set key [codepage] to value [jpn]"}});
}

// ---- rsync secrets ----

const char kSecrets[] = "/etc/rsyncd.secrets";
const char kSecretsTmp[] = "/etc/rsyncd.secrets.tmp";

struct FileState {
	mode_t mode;
	uid_t uid;
	gid_t gid;
};

FileState StatOf(const char *path)
{
	struct stat st {};
	EXPECT_EQ(lstat(path, &st), 0) << path;
	return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// The secrets file and any copy of it in /etc.
std::vector<std::string> SecretsFiles()
{
	std::vector<std::string> out;
	for (const auto &name : testkit::ListDir("/etc"))
		if (name.rfind("rsyncd.secrets", 0) == 0)
			out.push_back(name);
	return out;
}

void ExpectSecretsInPlace()
{
	FileState st = StatOf(kSecrets);
	EXPECT_EQ(st.mode, 0640u);
	EXPECT_EQ(st.uid, 0u);
	EXPECT_EQ(st.gid, 25u);
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"})
		<< "the copy was left behind";
}

TEST_F(FixUps, RsyncdSecretsBecomeBase64)
{
	WriteFile(kSecrets,
	          "root:tirkAbCdEfGhI|c2VjcmV0AA==\n" // already Base64: kept
	          "rsync:tirk123|p@ss\n"             // encoded with its NUL
	          "no bar here\n"                    // dropped
	          "\n"                               // dropped
	          "  admin:h|x  \r\n"               // trimmed, then encoded
	          "guest:h|\n"                       // an empty secret is valid Base64
	          "a|b|c\n"                          // split at the first bar
	          "last:h|secret",                    // no newline; NUL dropped after 3 bytes
	          0600);
	CheckAndUpdateRsyncdSecrets();
	EXPECT_EQ(ReadFile(kSecrets), "root:tirkAbCdEfGhI|c2VjcmV0AA==\n"
	                              "rsync:tirk123|cEBzcwA=\n"
	                              "admin:h|eAA=\n"
	                              "guest:h|\n"
	                              "a|Ynxj\n"
	                              "last:h|c2VjcmV0\n");
	ExpectSecretsInPlace();
	const char head[] = "updater (CheckAndUpdateRsyncdSecrets):";
	ExpectLog({
		{LOG_DEBUG, head, " szPtr=******, len=12"},
		{LOG_DEBUG, head, " szDecodePass=******, len=7"},
		{LOG_DEBUG, head, " szPtr=******, len=4"},
		{LOG_DEBUG, head, " szEncodePass=******, len=8"},
		{LOG_DEBUG, head, " szPtr=******, len=1"},
		{LOG_DEBUG, head, " szEncodePass=******, len=4"},
		{LOG_DEBUG, head, " szPtr=******, len=0"},
		{LOG_DEBUG, head, " szDecodePass=******, len=0"},
		{LOG_DEBUG, head, " szPtr=******, len=3"},
		{LOG_DEBUG, head, " szEncodePass=******, len=4"},
		{LOG_DEBUG, head, " szPtr=******, len=6"},
		{LOG_DEBUG, head, " szEncodePass=******, len=8"},
	});

	// A second run finds nothing to change.
	std::string once = *ReadFile(kSecrets);
	CheckAndUpdateRsyncdSecrets();
	EXPECT_EQ(ReadFile(kSecrets), once);
}

TEST_F(FixUps, RsyncdSecretsOpenFailuresLeaveTheFile)
{
	CheckAndUpdateRsyncdSecrets();
	ExpectLog({{LOG_ERR, "updater (CheckAndUpdateRsyncdSecrets):",
	            " fail to open [/etc/rsyncd.secrets]! errno=2/No such file or directory"}});
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{});

	// Where /etc cannot be written, not even the account change the rewrite is made in
	// can begin.
	WriteFile(kSecrets, "root:h|p@ss\n", 0600);
	ASSERT_EQ(chmod("/etc", 0555), 0);
	CheckAndUpdateRsyncdSecrets();
	chmod("/etc", 0755);
	ExpectLastLog("updater:", " account change not begun. zepaerr=[0x0900]");
	EXPECT_EQ(ReadFile(kSecrets), "root:h|p@ss\n");
	EXPECT_EQ(StatOf(kSecrets).mode, 0600u);
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"});
}

// A read that fails is not taken for the end of the file: what was read so far does not
// replace the secrets. What is not a regular file is not read at all: a directory, or a
// FIFO, which would hold the update until someone wrote to it.
TEST_F(FixUps, RsyncdSecretsReadFailureKeepsTheFile)
{
	const char head[] = "updater (CheckAndUpdateRsyncdSecrets):";
	testkit::MakeDirs(kSecrets);
	WriteFile(std::string(kSecrets) + "/inside", "x");
	CheckAndUpdateRsyncdSecrets();
	ExpectLog({{LOG_ERR, head, " fail to open [/etc/rsyncd.secrets]! errno=21/Is a directory"}});
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"});
	EXPECT_EQ(ReadFile(std::string(kSecrets) + "/inside"), "x");
	ASSERT_EQ(testkit::Shell("rm -r /etc/rsyncd.secrets"), 0);

	ASSERT_EQ(mkfifo(kSecrets, 0600), 0);
	CheckAndUpdateRsyncdSecrets();
	ExpectLog({{LOG_ERR, head, " fail to open [/etc/rsyncd.secrets]! errno=22/Invalid argument"}});
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"});
	ASSERT_EQ(unlink(kSecrets), 0);

	const char text[] = "root:h|p@ss\nrsync:h|pl@in\n";
	WriteFile(kSecrets, text, 0600);
	MOLBFaultSimSet(MOLB_FAULT_READ, 2, EIO, 1);
	CheckAndUpdateRsyncdSecrets();
	MOLBFaultSimReset();
	ExpectLog({
		{LOG_DEBUG, head, " szPtr=******, len=4"},
		{LOG_DEBUG, head, " szEncodePass=******, len=8"},
		{LOG_ERR, head, " fail to read [/etc/rsyncd.secrets]! errno=5/Input/output error"},
	});
	EXPECT_EQ(ReadFile(kSecrets), text);
	EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"});
}

// Writes beyond the file size limit fail (EFBIG), early in the loop for a long file and
// only at the final flush for a short one; either way the secrets stay as they were. The
// limit lets the record of the account change the rewrite is made in (a few hundred
// bytes) be written, not the copy.
TEST_F(FixUps, RsyncdSecretsWriteFailureKeepsTheFile)
{
	std::string shortFile, longFile;
	for (int i = 0; i < 100; i++)
		shortFile += "u" + std::to_string(i) + ":h|pw" + std::to_string(i) + "\n";
	for (int i = 0; i < 400; i++)
		longFile += "user" + std::to_string(i) + ":tirkhash|pl@in" + std::to_string(i) + "\n";
	signal(SIGXFSZ, SIG_IGN);
	for (const std::string &text : {shortFile, longFile}) {
		WriteFile(kSecrets, text, 0600);
		struct rlimit saved {};
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
		struct rlimit limit = {1024, saved.rlim_max};
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
		CheckAndUpdateRsyncdSecrets();
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
		EXPECT_EQ(ReadFile(kSecrets), text);
		EXPECT_EQ(StatOf(kSecrets).mode, 0600u);
		EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"});
		auto lines = syslog_.Lines();
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines.back().priority & 7, LOG_ERR);
		EXPECT_TRUE(testkit::IsSourceMessage(
			lines.back().message, "updater (CheckAndUpdateRsyncdSecrets):",
			" fail to write [/etc/rsyncd.secrets.tmp]! errno=27/File too large"))
			<< lines.back().message;
		syslog_.Clear();
	}
}

// The copy takes the daemon's owner and mode, whatever the umask, and a copy left
// behind by an update that died is cleared first, when it is one: a regular file of
// ours, with one link. Anything else of that name stays, and the secrets with it.
TEST_F(FixUps, RsyncdSecretsCopyLeftBehind)
{
	const char head[] = "updater (CheckAndUpdateRsyncdSecrets):";
	umask(0);
	WriteFile(kSecrets, "root:h|p@ss\n", 0644);
	WriteFile(kSecretsTmp, "root:old|secret\n", 0644);
	CheckAndUpdateRsyncdSecrets();
	EXPECT_EQ(ReadFile(kSecrets), "root:h|cEBzcwA=\n");
	ExpectSecretsInPlace();
	syslog_.Clear();

	WriteFile("/etc/victim", "victim\n", 0644);
	struct Leftover {
		const char *label;
		void (*lay)();
	} leftovers[] = {
		{"a link", [] { EXPECT_EQ(symlink("/etc/victim", kSecretsTmp), 0); }},
		{"a second link", [] { EXPECT_EQ(link("/etc/victim", kSecretsTmp), 0); }},
		{"another's file",
		 [] {
			 WriteFile(kSecretsTmp, "x\n", 0600);
			 EXPECT_EQ(chown(kSecretsTmp, 1000, 1000), 0);
		 }},
	};
	for (const auto &l : leftovers) {
		WriteFile(kSecrets, "root:h|p@ss\n", 0600);
		l.lay();
		CheckAndUpdateRsyncdSecrets();
		ExpectLog({{LOG_ERR, head, " fail to open [/etc/rsyncd.secrets.tmp]! errno=17/File exists"}});
		EXPECT_EQ(ReadFile(kSecrets), "root:h|p@ss\n") << l.label;
		EXPECT_EQ(SecretsFiles(), (std::vector<std::string>{"rsyncd.secrets", "rsyncd.secrets.tmp"}))
			<< l.label;
		EXPECT_EQ(ReadFile("/etc/victim"), "victim\n") << l.label;
		ASSERT_EQ(unlink(kSecretsTmp), 0);
	}
}

// The secrets path is never followed to another file.
TEST_F(FixUps, RsyncdSecretsLinkIsNotFollowed)
{
	WriteFile("/etc/other", "root:h|p@ss\n", 0644);
	ASSERT_EQ(symlink("/etc/other", kSecrets), 0);
	CheckAndUpdateRsyncdSecrets();
	ExpectLog({{LOG_ERR, "updater (CheckAndUpdateRsyncdSecrets):",
	            " fail to open [/etc/rsyncd.secrets]! errno=40/Too many levels of symbolic links"}});
	EXPECT_EQ(ReadFile("/etc/other"), "root:h|p@ss\n");
	char target[64] = {};
	EXPECT_EQ(readlink(kSecrets, target, sizeof target - 1), 10);
	EXPECT_STREQ(target, "/etc/other");
}

// Every step of the copy's replacement is checked: a copy that could not be given the
// daemon's owner or mode, synced, closed or renamed never replaces the secrets and
// does not stay behind.
TEST_F(FixUps, RsyncdSecretsReplacementFailuresKeepTheFile)
{
	const char head[] = "updater (CheckAndUpdateRsyncdSecrets):";
	struct {
		int site, err;
		LogLine line;
	} rows[] = {
		{MOLB_FAULT_FCHOWN, EPERM,
		 {LOG_ERR, head, " fail to write [/etc/rsyncd.secrets.tmp]! errno=1/Operation not permitted"}},
		{MOLB_FAULT_FCHMOD, EPERM,
		 {LOG_ERR, head, " fail to write [/etc/rsyncd.secrets.tmp]! errno=1/Operation not permitted"}},
		{MOLB_FAULT_FSYNC, EIO,
		 {LOG_ERR, head, " fail to write [/etc/rsyncd.secrets.tmp]! errno=5/Input/output error"}},
		{MOLB_FAULT_FCLOSE, EIO,
		 {LOG_ERR, head, " fail to write [/etc/rsyncd.secrets.tmp]! errno=5/Input/output error"}},
		{MOLB_FAULT_RENAME, EISDIR,
		 {LOG_WARNING, head, " rename /etc/rsyncd.secrets.tmp file failed! errno=21/Is a directory"}},
	};
	for (const auto &r : rows) {
		WriteFile(kSecrets, "root:h|p@ss\n", 0600);
		MOLBFaultSimSet(r.site, 1, r.err, 1);
		CheckAndUpdateRsyncdSecrets();
		MOLBFaultSimReset();
		ExpectLog({
			{LOG_DEBUG, head, " szPtr=******, len=4"},
			{LOG_DEBUG, head, " szEncodePass=******, len=8"},
			r.line,
		});
		EXPECT_EQ(ReadFile(kSecrets), "root:h|p@ss\n") << r.site;
		EXPECT_EQ(StatOf(kSecrets).mode, 0600u) << r.site;
		EXPECT_EQ(SecretsFiles(), std::vector<std::string>{"rsyncd.secrets"}) << r.site;
	}
}

// A real rsync daemon on loopback authenticates against the rewritten file: the new
// secret lets the account in, the old one no longer does, and the file's mode passes
// the daemon's strict check.
TEST_F(FixUps, RsyncdSecretsRewrittenFileServesTheDaemon)
{
	ASSERT_EQ(testkit::Shell("ip link set lo up"), 0);
	testkit::MakeDirs("/tmp/rs");
	WriteFile("/tmp/rs/data", "backup\n");
	WriteFile("/etc/rsyncd.conf", "pid file = /tmp/rsyncd.pid\n"
	                              "use chroot = no\n"
	                              "reverse lookup = no\n"
	                              "[backup]\n"
	                              "path = /tmp/rs\n"
	                              "read only = yes\n"
	                              "auth users = root, rsync\n"
	                              "secrets file = /etc/rsyncd.secrets\n");
	WriteFile(kSecrets, "root:tirkQ2mZ1|pl@in\nrsync:tirkZZ|c2VjcmV0AA==\n", 0644);
	CheckAndUpdateRsyncdSecrets();
	// The expected secret as coreutils encodes the text and its NUL.
	ASSERT_EQ(testkit::Shell("printf 'pl@in\\0' | base64 > /tmp/b64"), 0);
	std::string b64 = *ReadFile("/tmp/b64");
	b64.pop_back();
	EXPECT_EQ(ReadFile(kSecrets), "root:tirkQ2mZ1|" + b64 + "\nrsync:tirkZZ|c2VjcmV0AA==\n");

	// Run as a user of its own namespace, the daemon needs no setgroups() to serve.
	ASSERT_EQ(testkit::Shell("unshare --user rsync --daemon --port=8730 --address=127.0.0.1 "
	                         "--config=/etc/rsyncd.conf --log-file=/tmp/rsyncd.log"),
	          0);
	auto fetch = [](const std::string &user, const std::string &password) {
		return testkit::Shell("RSYNC_PASSWORD='" + password + "' rsync -q rsync://" + user +
		                      "@127.0.0.1:8730/backup/data /tmp/got 2>/dev/null");
	};
	// The daemon writes its pid file before it listens: wait for the port itself.
	bool up = false;
	for (int i = 0; i < 1000 && !up; i++) {
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_port = htons(8730);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
		close(fd);
		if (!up)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_TRUE(up);
	EXPECT_EQ(fetch("root", "tirkQ2mZ1|" + b64), 0);
	EXPECT_EQ(ReadFile("/tmp/got"), "backup\n");
	EXPECT_EQ(fetch("root", "tirkQ2mZ1|pl@in"), 5);
	EXPECT_EQ(fetch("rsync", "tirkZZ|c2VjcmV0AA=="), 0);
	// The same file, opened to others, is refused.
	chmod(kSecrets, 0644);
	EXPECT_EQ(fetch("root", "tirkQ2mZ1|" + b64), 5);
	testkit::Shell("kill $(cat /tmp/rsyncd.pid)");
}

// ---- rsyncd.conf ----

const char kRsyncdConf[] = "/etc/rsyncd.conf";

TEST_F(FixUps, RsyncdConfGetsNoChrootAfterTheLockFileLine)
{
	struct Case {
		const char *before, *after;
	} cases[] = {
		// Already there: only the mode changes.
		{"lock file = /run/rsyncd.lock\nuse chroot = no\n[net]\npath = /volume1\n",
		 "lock file = /run/rsyncd.lock\nuse chroot = no\n[net]\npath = /volume1\n"},
		{"lock file = /run/rsyncd.lock\n[net]\npath = /volume1\n",
		 "lock file = /run/rsyncd.lock\nuse chroot = no\n[net]\npath = /volume1\n"},
		// A commented line does not count; the first lock file line is the anchor.
		{"# use chroot = no\nlock file = /a\nlock file = /b\n",
		 "# use chroot = no\nlock file = /a\nuse chroot = no\nlock file = /b\n"},
		{"lock file = /run/rsyncd.lock", "lock file = /run/rsyncd.lock\nuse chroot = no\n"},
		// Nowhere to put it: nothing added, the mode still set.
		{"[net]\npath = /volume1\n", "[net]\npath = /volume1\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kRsyncdConf, c.before, 0600);
		WriteFile(kSecrets, "root:h|cEBzcwA=\n", 0644);
		UpdateRsyncdConf();
		EXPECT_EQ(ReadFile(kRsyncdConf), c.after);
		EXPECT_EQ(StatOf(kRsyncdConf).mode, 0644u);
		ExpectSecretsInPlace();
		ExpectLog({});
	}
}

TEST_F(FixUps, RsyncdConfFailuresLeaveItsMode)
{
	// No configuration: the secrets still get their mode and owner.
	WriteFile(kSecrets, "root:h|cEBzcwA=\n", 0604);
	UpdateRsyncdConf();
	EXPECT_FALSE(testkit::Exists(kRsyncdConf));
	ExpectSecretsInPlace();
	ExpectLog({});

	// The new file cannot be moved into place: the account change it was made in is
	// undone, and the change cannot even begin where /etc cannot be written.
	const char conf[] = "lock file = /run/rsyncd.lock\n";
	WriteFile(kRsyncdConf, conf, 0600);
	MOLBFaultSimSet(MOLB_FAULT_RENAME, 1, EIO, 1);
	UpdateRsyncdConf();
	MOLBFaultSimReset();
	EXPECT_EQ(ReadFile(kRsyncdConf), conf);
	EXPECT_EQ(StatOf(kRsyncdConf).mode, 0600u);
	ExpectLog({{LOG_ERR, "updater:",
	            "(UpdateRsyncdConf) MOLBFileAddLine(/etc/rsyncd.conf) fail, errno=[0x2800]"}});
	EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
	ASSERT_EQ(chmod("/etc", 0555), 0);
	UpdateRsyncdConf();
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kRsyncdConf), conf);
	EXPECT_EQ(StatOf(kRsyncdConf).mode, 0600u);
	ExpectLastLog("updater:", " account change not begun. zepaerr=[0x0900]");
}

// ---- the rsync fix-ups beside the library's rsync changes ----

const char kRsyncdConf0[] = "lock file = /run/rsyncd.lock\n[backup]\npath = /tmp/rs\n"
                            "auth users = rsync\nsecrets file = /etc/rsyncd.secrets\n";
const char kRsyncdSecrets0[] = "rsync:h|0ld\n";

// rsyncd.conf as laid, with the chroot line the fix-up adds or not, and the auth users
// line listing users.
std::string RsyncdConf(bool chroot, const std::string &users)
{
	return std::string("lock file = /run/rsyncd.lock\n") + (chroot ? "use chroot = no\n" : "") +
	       "[backup]\npath = /tmp/rs\nauth users = " + users +
	       "\nsecrets file = /etc/rsyncd.secrets\n";
}

void LayRsyncFiles()
{
	WriteFile(kRsyncdConf, kRsyncdConf0, 0644);
	WriteFile(kSecrets, kRsyncdSecrets0, 0640);
	ASSERT_EQ(chown(kSecrets, 0, 25), 0);
}

// What a change of the rsync accounts may leave in /etc: a record, copies, temporaries.
std::vector<std::string> RsyncLeftovers()
{
	std::vector<std::string> out;
	for (const auto &name : testkit::ListDir("/etc"))
		if (name.rfind(".zepa_account_txn", 0) == 0 ||
		    (name.rfind("rsyncd.", 0) == 0 && name != "rsyncd.conf" && name != "rsyncd.secrets"))
			out.push_back(name);
	return out;
}

// The library's change that the fix-ups meet: rsync becomes root with a new secret.
int RsyncRename()
{
	return ZEPANetBackupSetServerPasswd("rsync", "root", "h|n3w", 2) == 0 ? 0 : 1;
}

const testkit::Child kRsyncRenameChild("RsyncRename", [](const std::string &) {
	return RsyncRename();
});

// Whether a writer has staged a new copy of the file ("rsyncd.conf" ...) in /etc.
bool Staged(const std::string &file)
{
	for (const auto &name : testkit::ListDir("/etc"))
		if (name.rfind(file + ".", 0) == 0 && name != file + ".undo" && name != file + ".tmp")
			return true;
	return false;
}

struct RsyncFixUpRow {
	const char *name;
	void (*fixUp)();
	const char *file;       // the one the fix-up edits
	bool chroot;            // the conf fix-up's line
	const char *oldSecret;  // rsync's secret as the secrets fix-up leaves it
	const char *newSecret;  // root's
};

// Each fix-up while a library change of both files is slowed by strace at every rename
// (a second each), started once the change has staged its copy of the file the fix-up
// edits: the fix-up waits for the change, then edits what it left, so that the change's
// accounts and the fix-up's edit are both kept. (Written beside it, the edit went under
// the change's rename.)
TEST_F(FixUps, RsyncFixUpsWaitForASlowLibraryChange)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the library change";
#endif
	const RsyncFixUpRow rows[] = {
		{"conf", UpdateRsyncdConf, "rsyncd.conf", true, nullptr, "h|n3w"},
		{"secrets", CheckAndUpdateRsyncdSecrets, "rsyncd.secrets", false, nullptr, "h|bjN3"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_NO_FATAL_FAILURE(LayRsyncFiles());
		const pid_t changer = fork();
		ASSERT_GE(changer, 0);
		if (changer == 0)
			_exit(testkit::RunTraced({"-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
			                          "-e", "inject=rename,renameat,renameat2:delay_enter=1000000"},
			                         testkit::Self(), {}, testkit::ChildArgs("RsyncRename")));
		bool staged = false;
		for (int i = 0; i < 1000 && !staged; i++) {
			staged = Staged(r.file);
			if (!staged)
				usleep(10000);
		}
		ASSERT_TRUE(staged) << "the library change staged no copy";
		const auto start = std::chrono::steady_clock::now();
		r.fixUp();
		const auto waited = std::chrono::steady_clock::now() - start;
		EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the fix-up did not wait for the library change";
		int status = 0;
		ASSERT_EQ(changer, waitpid(changer, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(ReadFile(kRsyncdConf), RsyncdConf(r.chroot, "root"));
		EXPECT_EQ(ReadFile(kSecrets), std::string("root:") + r.newSecret + "\n");
		ExpectSecretsInPlace();
		EXPECT_EQ(RsyncLeftovers(), std::vector<std::string>{});
	}
}

// The rsync lock alone held by another process for a second (as the guard of a killed
// library change holds it while it starts the daemon): each fix-up waits for it.
TEST_F(FixUps, RsyncFixUpsWaitForTheRsyncLock)
{
	const RsyncFixUpRow rows[] = {
		{"conf", UpdateRsyncdConf, "rsyncd.conf", true, nullptr, "h|0ld"},
		{"secrets", CheckAndUpdateRsyncdSecrets, "rsyncd.secrets", false, nullptr, "h|MGxk"},
	};
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_NO_FATAL_FAILURE(LayRsyncFiles());
		int ready[2];
		ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
		const pid_t holder = fork();
		ASSERT_GE(holder, 0);
		if (holder == 0) {
			const int fd = open("/tmp/lock/lock_rsync", O_RDONLY | O_CLOEXEC);
			if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "h", 1) != 1)
				_exit(1);
			sleep(1);
			_exit(0);
		}
		close(ready[1]);
		char c;
		ASSERT_EQ(read(ready[0], &c, 1), 1);
		close(ready[0]);
		const auto start = std::chrono::steady_clock::now();
		r.fixUp();
		const auto waited = std::chrono::steady_clock::now() - start;
		EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the fix-up did not wait for lock_rsync";
		int status = 0;
		ASSERT_EQ(holder, waitpid(holder, &status, 0));
		EXPECT_EQ(ReadFile(kRsyncdConf), RsyncdConf(r.chroot, "rsync"));
		EXPECT_EQ(ReadFile(kSecrets), std::string("rsync:") + r.newSecret + "\n");
		EXPECT_EQ(RsyncLeftovers(), std::vector<std::string>{});
	}
}

// A library change of both files killed half-way leaves its record standing: each fix-up
// first rolls it back, so that the next account operation (here the library adding root)
// keeps the fix-up's edit instead of putting the copies from before it back.
TEST_F(FixUps, RsyncFixUpsFinishAKilledAccountChangeFirst)
{
	const RsyncFixUpRow rows[] = {
		{"conf", UpdateRsyncdConf, "rsyncd.conf", true, "h|0ld", "h|n3w"},
		{"secrets", CheckAndUpdateRsyncdSecrets, "rsyncd.secrets", false, "h|MGxk", "h|n3w"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_NO_FATAL_FAILURE(LayRsyncFiles());
		// under the account locks the change joins the process's hold, which a kill leaves
		// uncommitted
		EXPECT_EQ(testkit::InChild([] {
			if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0 || RsyncRename() != 0)
				return 1;
			raise(SIGKILL);
			return 2;
		}),
		          200 + SIGKILL);
		ASSERT_TRUE(testkit::Exists("/etc/.zepa_account_txn"));
		ASSERT_EQ(ReadFile(kRsyncdConf), RsyncdConf(false, "root"));

		r.fixUp();
		EXPECT_EQ(ReadFile(kRsyncdConf), RsyncdConf(r.chroot, "rsync"));
		EXPECT_EQ(ReadFile(kSecrets), std::string("rsync:") + r.oldSecret + "\n");
		EXPECT_EQ(RsyncLeftovers(), std::vector<std::string>{});

		EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "root", "h|n3w", 1), 0);
		EXPECT_EQ(ReadFile(kRsyncdConf), RsyncdConf(r.chroot, "rsync,root"));
		EXPECT_EQ(ReadFile(kSecrets),
		          std::string("rsync:") + r.oldSecret + "\nroot:" + r.newSecret + "\n");
		ExpectSecretsInPlace();
		EXPECT_EQ(RsyncLeftovers(), std::vector<std::string>{});
	}
}

// ---- smmsp group ----

const char kGroup[] = "/etc/group";

std::string GroupFile(const std::string &smmsp)
{
	return "root:x:0:\nsmmspx:x:26:ftp\n" + smmsp + "\nusers:x:100:admin\n";
}

TEST_F(FixUps, SmmspGroupGetsAdmin)
{
	WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n"
	                         "admin:x:1024:100::/root:/bin/sh\n"
	                         "ftp:x:21:21::/:/bin/false\n"
	                         "nobody:x:65534:65534::/:/bin/false\n"
	                         "administrators:x:1030:100::/:/bin/false\n"
	                         "sysadmin:x:1032:100::/:/bin/false\n"
	                         "nobodyelse:x:1031:100::/:/bin/false\n");
	struct Case {
		const char *before, *after;
	} cases[] = {
		{"smmsp:x:25:ftp,nobody", "smmsp:x:25:ftp,admin,nobody"},
		{"smmsp:x:25:nobody", "smmsp:x:25:admin,nobody"},
		{"smmsp:x:25:ftp", "smmsp:x:25:ftp,admin"},
		// admin goes before nobody wherever nobody stands; no member is lost.
		{"smmsp:x:25:nobody,ftp", "smmsp:x:25:admin,nobody,ftp"},
		// An empty list gets admin alone, not an empty member before it.
		{"smmsp:x:25:", "smmsp:x:25:admin"},
		// nobody is a whole member: a longer name is no place to put admin before.
		{"smmsp:x:25:nobodyelse", "smmsp:x:25:nobodyelse,admin"},
		// The text admin anywhere in the line, also inside a longer member name: left alone.
		{"smmsp:x:25:administrators", "smmsp:x:25:administrators"},
		{"smmsp:x:25:ftp,sysadmin,nobody", "smmsp:x:25:ftp,sysadmin,nobody"},
		{"smmsp:x:25:admin", "smmsp:x:25:admin"},
		{"smmsp:x:25:ftp,admin,nobody", "smmsp:x:25:ftp,admin,nobody"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kGroup, GroupFile(c.before));
		CheckAndUpdateSmmspGroup();
		EXPECT_EQ(ReadFile(kGroup), GroupFile(c.after));
		EXPECT_EQ(testkit::Shell("grpck -r /etc/group"), 0);
		ExpectLog({});
	}
}

TEST_F(FixUps, SmmspGroupFailuresAreLogged)
{
	const char head[] = "updater (CheckAndUpdateSmmspGroup):";
	CheckAndUpdateSmmspGroup();
	ExpectLog({{LOG_ERR, head,
	            " MOLBFileGetLine() failed! file=[/etc/group] key=[smmsp:] errno=[0x0900]"}});

	// Only a line that begins with the group's name counts.
	const char noLine[] = "root:x:0:\nmail:x:12:smmsp:\n";
	WriteFile(kGroup, noLine);
	CheckAndUpdateSmmspGroup();
	EXPECT_EQ(ReadFile(kGroup), noLine);
	ExpectLog({{LOG_ERR, head,
	            " MOLBFileGetLine() failed! file=[/etc/group] key=[smmsp:] errno=[0x2000]"}});

	const std::string tooLong = GroupFile("smmsp:x:25:" + std::string(1100, 'u'));
	WriteFile(kGroup, tooLong);
	CheckAndUpdateSmmspGroup();
	EXPECT_EQ(ReadFile(kGroup), tooLong);
	ExpectLog({{LOG_ERR, head,
	            " MOLBFileGetLine() failed! file=[/etc/group] key=[smmsp:] errno=[0x0100]"}});

	// The new file cannot be moved into place: the account change it was made in is
	// undone, and the change cannot even begin where /etc cannot be written.
	WriteFile(kGroup, GroupFile("smmsp:x:25:ftp"));
	MOLBFaultSimSet(MOLB_FAULT_RENAME, 1, EIO, 1);
	CheckAndUpdateSmmspGroup();
	MOLBFaultSimReset();
	EXPECT_EQ(ReadFile(kGroup), GroupFile("smmsp:x:25:ftp"));
	ExpectLog({{LOG_ERR, head,
	            " MOLBFileSetLine() write /etc/group failed! key=[smmsp:] errno=[0x2800]"}});
	EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
	ASSERT_EQ(chmod("/etc", 0555), 0);
	CheckAndUpdateSmmspGroup();
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kGroup), GroupFile("smmsp:x:25:ftp"));
	const std::vector<std::string> messages = syslog_.Messages();
	ASSERT_FALSE(messages.empty());
	EXPECT_TRUE(testkit::IsSourceMessage(messages.back(), "updater:",
	                                     " account change not begun. zepaerr=[0x0900]"))
		<< messages.back();
}

} // namespace
