// The rsync server accounts: the "auth users" line and the secrets file after each
// change, the start script run around every change, refusals that leave both files as
// they were, and a real rsync daemon on loopback judging who logs in.
#include <crypt.h>
#include <ctype.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_txn.h"
#include "fault_sim.h"
#include "file_txn.h"
#include "molb_file.h"
#include "molb_string.h"
#include "rsync_daemon.h"
#include "testkit.h"
#include "zepa_crypt_str.h"
#include "zepa_netbkp.h"

// crypt() as the library sees it: libcrypt's (through crypt_r) unless a test gives
// another answer.
static const char *gCryptAnswer = nullptr;

extern "C" char *crypt(const char *phrase, const char *setting)
{
	if (gCryptAnswer != nullptr)
		return const_cast<char *>(gCryptAnswer);
	static crypt_data data;
	return crypt_r(phrase, setting, &data);
}

// A copy of this program started with ZEPA_NETBKP_CHANGE set makes one change of the
// rsync accounts (its value names which) and exits with the result, before the tests'
// own entry point runs: the change that the kill sweep stops under strace, and the
// writers that run at once.
static const int gChangeChild = [] {
	const char *which = getenv("ZEPA_NETBKP_CHANGE");
	if (which == nullptr)
		return 0;
	std::string op = which;
	int rc = -1;
	access("/zepa-sweep-begins", F_OK);
	if (op == "rename")
		rc = ZEPANetBackupSetServerPasswd("rsync", "root", "N3W", 2);
	else if (op == "add")
		rc = ZEPANetBackupSetServerPasswd(nullptr, "root", "N3W", 1);
	access("/zepa-sweep-ends", F_OK);
	_exit(rc == 0 ? 0 : 1);
}();

namespace {

using testkit::ReadFile;
using testkit::RsyncDaemon;
using testkit::WriteFile;
using Lines = std::vector<std::string>;

const char kConf[] = "/etc/rsyncd.conf";
const char kSecrets[] = "/etc/rsyncd.secrets";
const Lines kStopStart = {"stop", "start"};

// The secret the user changes store for a password: its DES crypt() hash, '|', and the
// Base64 text of the scrambler's 769-byte buffer.
std::string SecretOf(const std::string &password)
{
	char hash[14];
	EXPECT_EQ(ZEPANetBkpCryptPass(password.c_str(), hash, sizeof hash), 0);
	std::vector<char> scrambled(769);
	EXPECT_EQ(ZEPAStrCrypt(password.c_str(), scrambled.data(), 769), 0);
	const char *b64 =
		SzBase64EncodeOneLine(reinterpret_cast<unsigned char *>(scrambled.data()), 769);
	return std::string(hash) + "|" + (b64 ? b64 : "");
}

struct FileState {
	mode_t mode;
	uid_t uid;
	gid_t gid;
	bool operator==(const FileState &) const = default;
};

FileState StateOf(const char *path)
{
	struct stat st {};
	EXPECT_EQ(lstat(path, &st), 0) << path;
	return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

const FileState kSecretsState = {0640, 0, 25};

// What /etc holds of the secrets file: a temporary left behind shows here.
Lines SecretsEntries()
{
	Lines out;
	for (const auto &name : testkit::ListDir("/etc"))
		if (name.rfind("rsyncd.secrets", 0) == 0)
			out.push_back(name);
	return out;
}

class NetBkp : public testing::Test {
protected:
	testkit::Syslog syslog_;
	void SetUp() override { MOLBFaultSimReset(); }
	void TearDown() override
	{
		MOLBFaultSimReset();
		// No secret or password ever reaches a log line.
		for (const auto &m : syslog_.Messages())
			for (const std::string &secret : secrets_)
				EXPECT_EQ(m.find(secret), std::string::npos) << m;
	}
	std::vector<std::string> secrets_;
	std::string Secret(const std::string &password)
	{
		secrets_.push_back(password);
		secrets_.push_back(SecretOf(password));
		return secrets_.back();
	}
	// The conf of one module whose auth users line is authLine ("" for none).
	static std::string Conf(const std::string &authLine, bool secretsLine = true)
	{
		return std::string(RsyncDaemon::kGlobal) + RsyncDaemon::kModule +
		       (authLine.empty() ? "" : authLine + "\n") +
		       (secretsLine ? "secrets file = /etc/rsyncd.secrets\n" : "");
	}
	static void LaySecrets(const char *text, mode_t mode = 0640)
	{
		unlink(kSecrets);
		if (text != nullptr) {
			WriteFile(kSecrets, text, mode);
			chmod(kSecrets, mode);
			chown(kSecrets, 0, 25);
		}
	}
};

TEST_F(NetBkp, IsRsyncUser)
{
	struct {
		const char *name;
		int result;
	} rows[] = {{"root", 1}, {"admin", 1}, {"rsync", 1}, {"RSYNC", 1}, {"Admin", 1},
	            {"operator", 0}, {"rsync2", 0}, {"", 0}, {nullptr, 0}};
	for (const auto &r : rows)
		EXPECT_EQ(ZEPANetBackupIsRsyncUser(r.name), r.result) << (r.name ? r.name : "NULL");
}

TEST_F(NetBkp, CryptPass)
{
	crypt_data data{};
	for (const char *password : {"password", "", "pl@in", "a much longer password"}) {
		char hash[14];
		ASSERT_EQ(ZEPANetBkpCryptPass(password, hash, sizeof hash), 0) << password;
		// The traditional DES form with the salt "ti": the rest of "tirk" is ignored.
		EXPECT_STREQ(hash, crypt_r(password, "ti", &data)) << password;
		EXPECT_EQ(strlen(hash), 13u);
	}
	char hash[32];
	memset(hash, 'x', sizeof hash);
	// A hash that would be cut is refused; the buffer is cleared.
	EXPECT_EQ(ZEPANetBkpCryptPass("password", hash, 13), -1);
	EXPECT_EQ(std::string(hash, 13), std::string(13, '\0'));
	EXPECT_EQ(ZEPANetBkpCryptPass("password", hash, 0), -1);
	EXPECT_EQ(ZEPANetBkpCryptPass(nullptr, hash, sizeof hash), -1);
	EXPECT_EQ(ZEPANetBkpCryptPass("password", nullptr, 14), -1);
	EXPECT_EQ(ZEPANetBkpCryptPass("password", hash, -1), -1);

	syslog_.Clear();
	for (const char *answer : {"*0", "$1$tirk$abcdefghijklmnopqrstuv"}) {
		gCryptAnswer = answer;
		EXPECT_EQ(ZEPANetBkpCryptPass("password", hash, sizeof hash), -1) << answer;
	}
	gCryptAnswer = nullptr;
	auto messages = syslog_.Messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "ZEPANetBkpCryptPass(", "): crypt() failed!!"))
		<< messages[0];
}

TEST_F(NetBkp, GetServerPasswd)
{
	LaySecrets("jimbob:jj\nroot:tiAbc|cEBz\nrsync:x|y\nempty:\nROOT2:r2\nabcdefghijklmn:14\n");
	struct {
		const char *name;
		int size;
		int result;
		const char *secret;
	} rows[] = {
		{"admin", 64, 0, "tiAbc|cEBz"}, // the line of root
		{"root", 64, 0, "tiAbc|cEBz"},
		{"rsync", 4, 0, "x|y"},
		{"rsync", 3, -1, nullptr}, // would be cut
		{"bob", 64, -1, nullptr},  // not the line of jimbob
		{"Root", 64, -1, nullptr}, // the daemon compares names exactly
		{"empty", 64, -1, nullptr},
		{"abcdefghijklmn", 64, 0, "14"},
		{"abcdefghijklmno", 64, -1, nullptr},
		{"root:", 64, -1, nullptr},
	};
	for (const auto &r : rows) {
		char buf[64];
		memset(buf, 'x', sizeof buf);
		EXPECT_EQ(ZEPANetBackupGetServerPasswd(r.name, buf, r.size), r.result) << r.name;
		if (r.secret) {
			EXPECT_STREQ(buf, r.secret) << r.name;
		}
	}
	char buf[8];
	EXPECT_EQ(ZEPANetBackupGetServerPasswd(nullptr, buf, 8), -1);
	EXPECT_EQ(ZEPANetBackupGetServerPasswd("root", nullptr, 8), -1);
	EXPECT_EQ(ZEPANetBackupGetServerPasswd("root", buf, -1), -1);
	syslog_.Clear();
	unlink(kSecrets);
	EXPECT_EQ(ZEPANetBackupGetServerPasswd("root", buf, 8), -1);
	auto messages = syslog_.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "netbkp_get_server_passwd(",
	                                     "):can not get rsync server password! "))
		<< messages[0];
}

// Each change on hand-written files: the auth users line and the secrets file after it,
// and the start script run to stop the daemon and start it again.
TEST_F(NetBkp, ChangesOnFiles)
{
	RsyncDaemon daemon; // only its start script: the daemon is not started here
	struct {
		const char *authLine; // "" none
		const char *secrets;  // nullptr: no file
		const char *oldName, *newName, *secret;
		int op;
		const char *authAfter; // the conf's auth users line(s) afterwards
		const char *secretsAfter;
	} rows[] = {
		// "admin" is written as root.
		{"auth users =", nullptr, nullptr, "admin", "S1", 1, "auth users = root", "root:S1\n"},
		// A second add replaces the secret: a second line would never be read.
		{"auth users = root", "root:S1\n", nullptr, "root", "S2", 1, "auth users = root", "root:S2\n"},
		{"auth users = rsync", "root:a\nrsync:old\n", "rsync", "root", "S3", 2, "auth users = root",
		 "root:S3\n"},
		{"auth users = root,rsync", "root:a\nrsync:b\n", "rsync", nullptr, nullptr, 3,
		 "auth users = root", "root:a\n"},
		// The last account gone: nobody, who has no secret, keeps the module closed;
		// every line of the account goes.
		{"auth users = rsync", "root:a\nrsync:b\nrsync:c\n", "rsync", nullptr, nullptr, 3,
		 "auth users = nobody", "root:a\n"},
		{"auth users = nobody", "rsync:b\n", nullptr, "root", "S4", 1, "auth users = root",
		 "rsync:b\nroot:S4\n"},
		// Names split as the daemon splits them.
		{"auth users = root, rsync", "rsync:b", "rsync", nullptr, nullptr, 3, "auth users = root", ""},
		{"auth users = root", "root:a\nrsync:b\n", "rsync", nullptr, nullptr, 3,
		 "auth users = root", "root:a\n"},
		{"auth users = root,rsync", "rsync:b\nroot:a\n", "rsync", "root", "S5", 2,
		 "auth users = root,root", "root:S5\n"},
		{"auth users = root", "root:a", "rsync", "rsync", "S6", 2, "auth users = root,rsync",
		 "root:a\nrsync:S6\n"},
		{"auth users = root", nullptr, "root", nullptr, nullptr, 3, "auth users = nobody", nullptr},
		{"auth users = root", "", "admin", "admin", "S7", 2, "auth users = root", "root:S7\n"},
	};
	for (const auto &r : rows) {
		std::string label = std::string(r.authLine) + " op " + std::to_string(r.op);
		WriteFile(kConf, Conf(r.authLine));
		LaySecrets(r.secrets);
		RsyncDaemon::ClearCalls();
		EXPECT_EQ(ZEPANetBackupSetServerPasswd(r.oldName, r.newName, r.secret, r.op), 0) << label;
		EXPECT_EQ(ReadFile(kConf), Conf(r.authAfter)) << label;
		if (r.secretsAfter == nullptr) {
			EXPECT_FALSE(testkit::Exists(kSecrets)) << label;
		} else {
			EXPECT_EQ(ReadFile(kSecrets), r.secretsAfter) << label;
			if (r.op != 3) {
				EXPECT_EQ(StateOf(kSecrets), kSecretsState) << label;
			}
		}
		EXPECT_EQ(SecretsEntries().size(), r.secretsAfter ? 1u : 0u) << label;
		EXPECT_EQ(RsyncDaemon::Calls(), kStopStart) << label;
	}
}

TEST_F(NetBkp, MissingLinesAreAppended)
{
	RsyncDaemon daemon;
	WriteFile(kConf, Conf("", false));
	LaySecrets(nullptr);
	umask(0);
	ASSERT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1), 0);
	EXPECT_EQ(ReadFile(kConf), Conf("", false) + "auth users = rsync\n"
	                                             "secrets file = /etc/rsyncd.secrets\n");
	// Created restricted whatever the umask.
	EXPECT_EQ(ReadFile(kSecrets), "rsync:S1\n");
	EXPECT_EQ(StateOf(kSecrets), kSecretsState);
	// A file open to others is closed again by the next change.
	chmod(kSecrets, 0666);
	chown(kSecrets, 1000, 1000);
	ASSERT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "root", "S2", 1), 0);
	EXPECT_EQ(ReadFile(kSecrets), "rsync:S1\nroot:S2\n");
	EXPECT_EQ(StateOf(kSecrets), kSecretsState);
	// Deleting from a conf without the line leaves it without.
	WriteFile(kConf, Conf("", true));
	ASSERT_EQ(ZEPANetBackupSetServerPasswd("rsync", nullptr, nullptr, 3), 0);
	EXPECT_EQ(ReadFile(kConf), Conf("", true));
	EXPECT_EQ(ReadFile(kSecrets), "root:S2\n");
}

// Bad names, secrets and lists are refused before the daemon is stopped, with both
// files as they were.
TEST_F(NetBkp, RefusedChangesTouchNothing)
{
	RsyncDaemon daemon;
	const std::string conf = Conf("auth users = root");
	std::string longSecret(3090 - 6, 's');
	struct {
		const char *oldName, *newName, *secret;
		int op;
	} rows[] = {
		{nullptr, "ro:ot", "S", 1},
		{nullptr, "a,b", "S", 1},
		{nullptr, "a b", "S", 1},
		{nullptr, "a\tb", "S", 1},
		{nullptr, "a\nb", "S", 1},
		{nullptr, "abcdefghijklmno", "S", 1}, // 15 characters
		{nullptr, "@rsync", "S", 1},
		{nullptr, "r*", "S", 1},
		{nullptr, "", "S", 1},
		{nullptr, "Nobody", "S", 1}, // keeps a list without accounts closed
		{nullptr, "rsync", "", 1}, // an empty secret lets an empty password in
		{nullptr, "rsync", "S\nroot:x", 1},
		{nullptr, "rsync", longSecret.c_str(), 1}, // "rsync:" and it: 3090
		{"ro,ot", "rsync", "S", 2},
		{"root root", nullptr, nullptr, 3},
		{nullptr, nullptr, "S", 1},
		{nullptr, "rsync", nullptr, 1},
		{nullptr, "rsync", "S", 2},
		{"rsync", "root", nullptr, 2},
		{nullptr, nullptr, nullptr, 3},
		{"rsync", "rsync", "S", 4},
		{"rsync", "rsync", "S", 0},
	};
	for (const auto &r : rows) {
		std::string label = std::string(r.newName ? r.newName : r.oldName ? r.oldName : "NULL") +
		                    " op " + std::to_string(r.op);
		WriteFile(kConf, conf);
		LaySecrets("root:a\n");
		RsyncDaemon::ClearCalls();
		syslog_.Clear();
		EXPECT_EQ(ZEPANetBackupSetServerPasswd(r.oldName, r.newName, r.secret, r.op), -1) << label;
		EXPECT_EQ(ReadFile(kConf), conf) << label;
		EXPECT_EQ(ReadFile(kSecrets), "root:a\n") << label;
		EXPECT_EQ(RsyncDaemon::Calls(), Lines{}) << label;
		auto messages = syslog_.Messages();
		ASSERT_EQ(messages.size(), 1u) << label;
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "netbkp_set_server_passwd ZEPANetBackupSetServerPasswd(",
		                                     ") : bad parameters"))
			<< messages[0];
	}
	// The longest name and the longest line that fit.
	WriteFile(kConf, conf);
	LaySecrets("root:a\n");
	std::string fits(3090 - 1 - 15, 's');
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "abcdefghijklmn", fits.c_str(), 1), 0);
	EXPECT_EQ(ReadFile(kSecrets), "root:a\nabcdefghijklmn:" + fits + "\n");
	EXPECT_EQ(ReadFile(kConf), Conf("auth users = root,abcdefghijklmn"));
}

TEST_F(NetBkp, ListThatWouldNotFitIsRefused)
{
	RsyncDaemon daemon;
	// 127 characters is the longest line: this one is 121, and ",rsync" would make 127.
	std::string names = "abcdefghijklmn";
	for (int i = 0; i < 6; i++)
		names += ",abcdefghijklmn";
	names += ",abc";
	std::string line = "auth users = " + names;
	ASSERT_EQ(line.size(), 121u);
	WriteFile(kConf, Conf(line));
	LaySecrets("root:a\n");
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1), 0);
	EXPECT_EQ(ReadFile(kConf), Conf(line + ",rsync"));
	WriteFile(kConf, Conf(line));
	RsyncDaemon::ClearCalls();
	syslog_.Clear();
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync2", "S1", 1), -1);
	EXPECT_EQ(ReadFile(kConf), Conf(line));
	EXPECT_EQ(ReadFile(kSecrets), "root:a\nrsync:S1\n");
	// The daemon was stopped for the change and is started again all the same.
	EXPECT_EQ(RsyncDaemon::Calls(), kStopStart);
	auto messages = syslog_.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "netbkp_set_server_passwd NetBackupSetAuthUser(",
	                                     "): the auth users line would not fit 128 bytes"))
		<< messages[0];
}

// A change that fails part way starts the daemon again; the two files change as one, so
// a failed write leaves both as they were (the conf's rewrite before it undone too) and
// no copy behind.
TEST_F(NetBkp, FailedChangesStartTheDaemonAgain)
{
	RsyncDaemon daemon;
	const std::string conf = Conf("auth users = root");
	struct {
		int site, nth;
		int op;
	} rows[] = {
		// The conf's rewrite fails.
		{MOLB_FAULT_FSYNC, 1, 1},
		{MOLB_FAULT_FCHOWN, 1, 3},
		// The secrets file's rewrite fails, after the conf's went through.
		{MOLB_FAULT_FSYNC, 2, 1},
		// The copy's owner, its mode, its close or its rename.
		{MOLB_FAULT_FCHOWN, 2, 1},
		{MOLB_FAULT_FCHMOD, 2, 1},
		{MOLB_FAULT_FCLOSE, 2, 3},
		{MOLB_FAULT_RENAME, 2, 1},
	};
	for (const auto &r : rows) {
		std::string label = std::to_string(r.site) + "/" + std::to_string(r.nth);
		WriteFile(kConf, conf);
		LaySecrets("root:a\nrsync:b\n");
		RsyncDaemon::ClearCalls();
		MOLBFaultSimSet(r.site, r.nth, EIO, 1);
		int rc = r.op == 1 ? ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1)
		                   : ZEPANetBackupSetServerPasswd("root", nullptr, nullptr, 3);
		MOLBFaultSimReset();
		EXPECT_EQ(rc, -1) << label;
		EXPECT_EQ(ReadFile(kConf), conf) << label;
		EXPECT_EQ(ReadFile(kSecrets), "root:a\nrsync:b\n") << label;
		EXPECT_EQ(SecretsEntries(), Lines{"rsyncd.secrets"}) << label;
		EXPECT_EQ(RsyncDaemon::Calls(), kStopStart) << label;
	}
	// No conf at all: nothing to change, and the daemon is started again.
	unlink(kConf);
	RsyncDaemon::ClearCalls();
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1), -1);
	EXPECT_EQ(RsyncDaemon::Calls(), kStopStart);
	EXPECT_FALSE(testkit::Exists(kConf));
}

// A new secrets file goes through the same replacement as a rewrite: the debris of a
// killed change is cleared first, and the folder is synced once the file is in place.
TEST_F(NetBkp, CreatedSecretsReplaceLikeARewrite)
{
	RsyncDaemon daemon;
	WriteFile(kConf, Conf("auth users = root"));
	LaySecrets(nullptr);
	WriteFile("/etc/rsyncd.secrets.Ab3dE9", "root:old\n", 0640);
	ASSERT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "root", "S1", 1), 0);
	EXPECT_EQ(ReadFile(kSecrets), "root:S1\n");
	EXPECT_EQ(StateOf(kSecrets), kSecretsState);
	EXPECT_EQ(SecretsEntries(), Lines{"rsyncd.secrets"});

	// root is listed already: the conf stays, and the folder's only sync is the new file's.
	LaySecrets(nullptr);
	MOLBFaultSimSet(MOLB_FAULT_DIR_FSYNC, 1, EIO, 1);
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "root", "S2", 1), -1);
	MOLBFaultSimReset();
	auto messages = syslog_.Messages();
	EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string &m) {
		return testkit::IsSourceMessage(m, "netbkp_set_server_passwd: NetBackupSetRsyncdSecrets(",
		                                ") - writing /etc/rsyncd.secrets failed! "
		                                "error_code[5]=[Input/output error]");
	}));
}

TEST_F(NetBkp, DelSecret)
{
	LaySecrets(nullptr);
	EXPECT_EQ(NetBackupDelSecret("rsync"), 0);
	EXPECT_FALSE(testkit::Exists(kSecrets));
	LaySecrets("rsync:a\nrsync2:b\nroot:c\nrsync:d", 0600);
	EXPECT_EQ(NetBackupDelSecret("rsync"), 0);
	EXPECT_EQ(ReadFile(kSecrets), "rsync2:b\nroot:c\n");
	EXPECT_EQ(StateOf(kSecrets), (FileState{0600, 0, 25}));
	EXPECT_EQ(NetBackupDelSecret("bob"), 0);
	EXPECT_EQ(ReadFile(kSecrets), "rsync2:b\nroot:c\n");
	EXPECT_EQ(NetBackupDelSecret(nullptr), -1);
}

// The real daemon judges every change: the right password logs in, a wrong or empty
// one does not, a removed account no longer does, and with no account left nobody
// does, not even without a password.
TEST_F(NetBkp, DaemonJudgesEveryChange)
{
	RsyncDaemon daemon;
	WriteFile(kConf, Conf("auth users = rsync"));
	LaySecrets(nullptr);
	ASSERT_TRUE(daemon.Start());
	// rsync listed without a secret: nobody in.
	EXPECT_EQ(RsyncDaemon::Fetch("rsync", ""), 5);

	const std::string root1 = Secret("pl@in"), root2 = Secret("n3w p@ss"), rsync1 = Secret("Zepa-7");
	auto change = [&](const char *oldName, const char *newName, const std::string *secret, int op) {
		RsyncDaemon::ClearCalls();
		EXPECT_EQ(ZEPANetBackupSetServerPasswd(oldName, newName, secret ? secret->c_str() : nullptr, op), 0);
		EXPECT_EQ(RsyncDaemon::Calls(), kStopStart);
		EXPECT_TRUE(RsyncDaemon::Running()) << "the daemon does not run after the change";
	};
	change(nullptr, "admin", &root1, 1);
	EXPECT_EQ(RsyncDaemon::Fetch("root", root1), 0);
	EXPECT_EQ(RsyncDaemon::Fetch("root", root2), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("root", ""), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("root", "pl@in"), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("admin", root1), 5);

	// A second add of the same account: the new secret counts, the old one no longer.
	change(nullptr, "root", &root2, 1);
	EXPECT_EQ(RsyncDaemon::Fetch("root", root2), 0);
	EXPECT_EQ(RsyncDaemon::Fetch("root", root1), 5);

	change(nullptr, "rsync", &rsync1, 1);
	EXPECT_EQ(RsyncDaemon::Fetch("rsync", rsync1), 0);
	EXPECT_EQ(RsyncDaemon::Fetch("rsync", root2), 5);

	change("rsync", nullptr, nullptr, 3);
	EXPECT_EQ(RsyncDaemon::Fetch("rsync", rsync1), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("root", root2), 0);

	// A refused change after the daemon stopped: it runs again.
	std::string full = "auth users = root";
	while (full.size() < 122)
		full += ",abcdefghijklmn";
	WriteFile(kConf, Conf(full));
	RsyncDaemon::ClearCalls();
	EXPECT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync", rsync1.c_str(), 1), -1);
	EXPECT_EQ(RsyncDaemon::Calls(), kStopStart);
	EXPECT_TRUE(RsyncDaemon::Running());
	EXPECT_EQ(RsyncDaemon::Fetch("root", root2), 0);
	WriteFile(kConf, Conf("auth users = root"));

	// The last account goes: nobody logs in, with or without a password.
	change("admin", nullptr, nullptr, 3);
	EXPECT_EQ(ReadFile(kConf), Conf("auth users = nobody"));
	EXPECT_EQ(RsyncDaemon::Fetch("root", root2), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("nobody", ""), 5);
	EXPECT_EQ(RsyncDaemon::Fetch("guest", ""), 5);
	// What an empty list would have done: the daemon serves anyone.
	WriteFile(kConf, Conf("auth users ="));
	EXPECT_EQ(RsyncDaemon::Fetch("guest", ""), 0);
}

// Two changes of the accounts at once, called directly (no user change serializes them):
// each finds the files as the other left them, so neither a new secret nor an account
// is lost. Each change pauses 2 seconds before the daemon starts again: a few rounds,
// without a start script (the daemon is not what they share).
TEST_F(NetBkp, TwoChangesAtOnce)
{
	for (int round = 0; round < 10; round++) {
		SCOPED_TRACE(round);
		WriteFile(kConf, Conf("auth users = root"));
		LaySecrets("root:old\n");
		const std::string root = "R" + std::to_string(round), rsync = "S" + std::to_string(round);
		std::vector<pid_t> pids;
		for (int child = 0; child < 2; child++) {
			pid_t pid = fork();
			if (pid == 0) {
				int rc = child == 0 ? ZEPANetBackupSetServerPasswd("root", "root", root.c_str(), 2)
				                    : ZEPANetBackupSetServerPasswd(nullptr, "rsync", rsync.c_str(), 1);
				_exit(rc == 0 ? 0 : 1);
			}
			pids.push_back(pid);
		}
		for (pid_t pid : pids) {
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		EXPECT_EQ(ReadFile(kConf), Conf("auth users = root,rsync"));
		const std::string secrets = ReadFile(kSecrets).value_or("");
		EXPECT_TRUE(secrets == "root:" + root + "\nrsync:" + rsync + "\n") << secrets;
		EXPECT_EQ(SecretsEntries(), Lines{"rsyncd.secrets"});
	}
}

// Inside a user change (a caller holding the account locks), the change joins the
// caller's account change: one record, and the end of the caller's hold decides for both
// files.
TEST_F(NetBkp, ChangeJoinsTheCallersChange)
{
	RsyncDaemon daemon;
	const std::string before = Conf("auth users = rsync"), after = Conf("auth users = root");
	for (bool commit : {false, true}) {
		SCOPED_TRACE(commit ? "committed" : "rolled back");
		WriteFile(kConf, before);
		LaySecrets("rsync:0LD\n");
		ASSERT_EQ(MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 1), 0);
		{
			zepa_accounts::AccountChange outer;
			ASSERT_EQ(outer.Begin(), 0);
			RsyncDaemon::ClearCalls();
			EXPECT_EQ(ZEPANetBackupSetServerPasswd("rsync", "root", "N3W", 2), 0);
			EXPECT_EQ(RsyncDaemon::Calls(), kStopStart);
			EXPECT_TRUE(molb::FileTxnActive());
			EXPECT_TRUE(testkit::Exists(zepa_accounts::kAccountTxnRecord));
			EXPECT_EQ(ReadFile(kConf), after);
			EXPECT_EQ(ReadFile(kSecrets), "root:N3W\n");
			if (commit) {
				EXPECT_EQ(outer.Commit(), 0);
			} else {
				// a part of the hold failed: its end takes back all of it
				molb::FileTxnSpoil();
				outer.RollBack();
			}
		}
		EXPECT_EQ(MOLBFileUnlock(MOLB_LOCK_ACCOUNTS), 0);
		EXPECT_FALSE(molb::FileTxnActive());
		EXPECT_EQ(ReadFile(kConf), commit ? after : before);
		EXPECT_EQ(ReadFile(kSecrets), commit ? "root:N3W\n" : "rsync:0LD\n");
		EXPECT_EQ(StateOf(kSecrets), kSecretsState);
		EXPECT_EQ(SecretsEntries(), Lines{"rsyncd.secrets"});
		EXPECT_FALSE(testkit::Exists(zepa_accounts::kAccountTxnRecord));
	}
}

// Runs this program as the change named under strace with the given options; its exit
// status, or -1 when a signal ended it.
int RunChange(const std::string &op, const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	return testkit::RunTraced(options, self, {{"ZEPA_NETBKP_CHANGE", op}});
}

// The guard that a killed change leaves runs on: waits until none is left.
void WaitForGuards()
{
	ASSERT_TRUE(testkit::WaitForOthersOfThisProgram()) << "a guard did not end";
}

// The change is killed at each of these calls in turn (the guard's fork and the words
// with it among them).
const char kKillCalls[] = "%file,%desc,%process,%network";
// Each kill restarts the daemon: 24 shards keep a case under half its time-out on a
// loaded machine.
constexpr int kKillShards = 24;

struct KillCase {
	const char *op;
	std::string conf, secrets;       // before
	std::string confAfter, secretsAfter;
	std::string oldUser, oldSecret; // who logs in before ("" nobody)
};

// Both files as the change found them or both as it leaves them, never one of each; the
// daemon runs on them, whoever finished what the kill left.
class NetBkpKill : public testing::TestWithParam<int> {
protected:
	void Sweep(const KillCase &c)
	{
#ifdef ZEPA_TARGET_EMULATOR
		GTEST_SKIP() << "strace would stop qemu-user, not the change";
#endif
		ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
		RsyncDaemon daemon;
		auto lay = [&] {
			for (const std::string &name : testkit::ListDir("/etc"))
				if (name.find(".undo") != std::string::npos || name.rfind(".zepa_account_txn", 0) == 0)
					unlink(("/etc/" + name).c_str());
			WriteFile(kConf, c.conf);
			unlink(kSecrets);
			WriteFile(kSecrets, c.secrets, 0640);
			chown(kSecrets, 0, 25);
			if (!RsyncDaemon::Running()) {
				ASSERT_TRUE(daemon.Start());
			}
		};
		// A first change makes what every later one finds (the lock files): the traced one
		// then counts the calls as the killed ones make them.
		ASSERT_NO_FATAL_FAILURE(lay());
		ASSERT_EQ(RunChange(c.op, {"-o", "/dev/null"}), 0);
		ASSERT_NO_FATAL_FAILURE(lay());
		ASSERT_EQ(RunChange(c.op, {"-o", "/tmp/change.trace", "-e", std::string("trace=") + kKillCalls}), 0);
		ASSERT_EQ(ReadFile(kConf), c.confAfter);
		ASSERT_EQ(ReadFile(kSecrets), c.secretsAfter);
		const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
			ReadFile("/tmp/change.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
		ASSERT_GT(stops.size(), 30u);
		int killed = 0;
		const size_t step = kKillShards * testkit::KillPointStride();
		for (size_t i = GetParam(); i < stops.size(); i += step) {
			const testkit::TracedStop &at = stops[i];
			SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth) + " (call " +
			             std::to_string(i) + " of " + std::to_string(stops.size()) + ")");
			ASSERT_NO_FATAL_FAILURE(lay());
			const int rc = RunChange(c.op, testkit::KillOptions(at));
			ASSERT_NO_FATAL_FAILURE(WaitForGuards());
			// a call that a run makes fewer times than the traced one is not reached
			EXPECT_TRUE(rc == -1 || rc == 0) << rc;
			killed += rc == -1;
			// the next account operation finishes what the guard could not (a kill after
			// the daemon's start, in the commit that the release of the locks makes)
			EXPECT_EQ(zepa_accounts::AccountTxnRecover(), 0) << MOLBErrorGet();
			const std::string conf = ReadFile(kConf).value_or("<missing>");
			const std::string secrets = ReadFile(kSecrets).value_or("<missing>");
			const bool old = conf == c.conf && secrets == c.secrets;
			const bool now = conf == c.confAfter && secrets == c.secretsAfter;
			EXPECT_TRUE(old || now) << "[mixed]\n" << conf << "--\n" << secrets;
			EXPECT_EQ(StateOf(kSecrets), kSecretsState);
			for (const std::string &name : testkit::ListDir("/etc"))
				EXPECT_TRUE(name.find("rsyncd") == std::string::npos || name == "rsyncd.conf" ||
				            name == "rsyncd.secrets")
					<< "[left over] " << name;
			EXPECT_FALSE(testkit::Exists(zepa_accounts::kAccountTxnRecord)) << "[record left]";
			ASSERT_TRUE(RsyncDaemon::Running()) << "[daemon down]";
			if (old && !c.oldUser.empty()) {
				EXPECT_EQ(RsyncDaemon::Fetch(c.oldUser, c.oldSecret), 0) << "[old account refused]";
			}
			if (now) {
				EXPECT_EQ(RsyncDaemon::Fetch("root", "N3W"), 0) << "[new account refused]";
			}
		}
		EXPECT_GT(killed, static_cast<int>(stops.size() / step / 2));
	}
};

// rsync becomes root with a new secret: both files change in place of a line.
TEST_P(NetBkpKill, Rename)
{
	const std::string global = std::string(RsyncDaemon::kGlobal) + RsyncDaemon::kModule;
	Sweep({"rename", global + "auth users = rsync\nsecrets file = /etc/rsyncd.secrets\n",
	       "rsync:0LD\n", global + "auth users = root\nsecrets file = /etc/rsyncd.secrets\n",
	       "root:N3W\n", "rsync", "0LD"});
}

// root is added to a conf that names neither accounts nor secrets: both lines are
// appended, the secrets line after the other.
TEST_P(NetBkpKill, AddToABareConf)
{
	const std::string global = std::string(RsyncDaemon::kGlobal) + RsyncDaemon::kModule;
	Sweep({"add", global, "rsync:0LD\n",
	       global + "auth users = root\nsecrets file = /etc/rsyncd.secrets\n",
	       "rsync:0LD\nroot:N3W\n", "", ""});
}

INSTANTIATE_TEST_SUITE_P(Shard, NetBkpKill, testing::Range(0, kKillShards));

} // namespace
