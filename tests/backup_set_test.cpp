// Backup sets: network and local sets written, read, replaced, renamed and removed, read
// back through the library's section reader and through a plain reader of the file
// written here; refusals that leave the file as it was; the modes of new files.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "testkit.h"
#include "zepa_backup.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;
using Map = std::map<std::string, std::string>;

const char kNet[] = "/etc/zepanetbkp.conf";
const char kLocal[] = "/etc/zepalocalbkp.conf";

// Each open of the network file first lays the next of these texts: a file that changes
// between the reader's count and its read.
std::vector<std::string> gTextsAtOpen;

} // namespace

// The library's fopen (the build's 64-bit file offsets make it fopen64 everywhere).
extern "C" FILE *fopen64(const char *path, const char *mode)
{
	using Open = FILE *(*)(const char *, const char *);
	static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen64"));
	if (!gTextsAtOpen.empty() && path != nullptr && strcmp(path, kNet) == 0) {
		std::string text = gTextsAtOpen.front();
		gTextsAtOpen.erase(gTextsAtOpen.begin());
		WriteFile(kNet, text, 0600);
	}
	return real(path, mode);
}

namespace {

// One set as the plain reader sees the file.
struct Section {
	std::string name;
	Map pairs;
	bool operator==(const Section &) const = default;
};

std::string Trim(std::string s)
{
	size_t b = s.find_first_not_of(" \t\r\n");
	size_t e = s.find_last_not_of(" \t\r\n");
	return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Written from the file format alone: "[name]" opens a set, "\tkey=\"value\"" is a pair
// of the open set, a value loses one pair of enclosing quotes.
std::vector<Section> PlainRead(const char *path)
{
	std::vector<Section> sets;
	std::string text = ReadFile(path).value_or("");
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
		pos = end == std::string::npos ? text.size() : end + 1;
		std::string t = Trim(line);
		if (!t.empty() && t.front() == '[' && t.back() == ']') {
			sets.push_back({t.substr(1, t.size() - 2), {}});
			continue;
		}
		size_t eq = t.find('=');
		if (sets.empty() || eq == std::string::npos)
			continue;
		std::string value = Trim(t.substr(eq + 1));
		if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
			value = value.substr(1, value.size() - 2);
		sets.back().pairs[Trim(t.substr(0, eq))] = value;
	}
	return sets;
}

// The pairs of one set through the base library's section reader.
Map LibraryRead(const char *path, const std::string &name)
{
	Map m;
	MOLBSZHASH *hash = MOLBSzHashAlloc(0);
	EXPECT_GE(MOLBFileGetSection(path, name.c_str(), &hash), 0) << name;
	MOLBSZLIST *keys = PslMOLBSzListAlloc(0);
	MOLBSzHashEnumKey(hash, &keys);
	for (int32_t i = 0; i < keys->cItems; i++) {
		const char *k = SzMOLBSzListGet(keys, i);
		m[k] = SzMOLBSzHashGetValue(hash, k);
	}
	MOLBSzListFree(keys);
	MOLBSzHashFree(hash);
	return m;
}

// Both readers agree with each other on every set of the file; the sets as they read.
std::vector<Section> ReadBoth(const char *path)
{
	std::vector<Section> sets = PlainRead(path);
	for (const Section &s : sets)
		EXPECT_EQ(LibraryRead(path, s.name), s.pairs) << s.name;
	return sets;
}

// Every line the writer leaves is a header or a tab-indented quoted pair (or the empty
// line that an append to an empty file begins with).
void ExpectWriterLines(const char *path)
{
	std::string text = ReadFile(path).value_or("");
	ASSERT_TRUE(text.empty() || text.back() == '\n') << text;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		std::string line = text.substr(pos, end - pos);
		pos = end + 1;
		bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
		bool pair = line.size() >= 4 && line[0] == '\t' && line.find("=\"") != std::string::npos &&
		            line.back() == '"';
		EXPECT_TRUE(header || pair || line.empty()) << line;
	}
}

mode_t ModeOf(const char *path)
{
	struct stat st {};
	EXPECT_EQ(stat(path, &st), 0) << path;
	return st.st_mode & 07777;
}

// A record made by the test, its strings owned by the test.
struct NetSet {
	std::string name = "daily";
	std::string server = "vault", ip = "10.0.0.7", user = "backup", pass = "s3cret pass",
		time = "2026/12/01 02:00", module = "NetBackup", pass2 = "other\"pass", shares = "music,docs",
		apps = "";
	ZEPANETBKPCONF conf{};
	ZEPANETBKPCONF *get()
	{
		conf.szName = name.data();
		conf.bkp_server = server.data();
		conf.bkp_ip = ip.data();
		conf.bkp_auth_user = user.data();
		conf.server_pass = pass.data();
		conf.last_bkp_time = time.data();
		conf.bkp_module = module.data();
		conf.server_pass2 = pass2.data();
		conf.bkp_shares = shares.data();
		conf.bkp_apps = apps.data();
		return &conf;
	}
	NetSet()
	{
		conf.last_bkp_status = -1;
		conf.ssh = 1;
		conf.blockbkp = 0;
		conf.incrbkp = 12;
		conf.server_type = 2;
	}
	Map Pairs() const
	{
		return {{"bkp_server", server}, {"bkp_ip", ip}, {"bkp_auth_user", user},
		        {"server_pass", pass}, {"last_bkp_time", time}, {"bkp_module", module},
		        {"server_pass2", pass2}, {"bkp_shares", shares}, {"bkp_apps", apps},
		        {"last_bkp_status", std::to_string(conf.last_bkp_status)},
		        {"ssh", std::to_string(conf.ssh)}, {"server_type", std::to_string(conf.server_type)},
		        {"blockbkp", std::to_string(conf.blockbkp)}, {"incrbkp", std::to_string(conf.incrbkp)}};
	}
};

struct LocalSet {
	std::string name = "to-usb";
	std::string id = "usb1", share = "usbshare1", shares = "photo", apps = "mail",
		time = "2026/11/30 23:10", result = "ok";
	ZEPALOCALBKPCONF conf{};
	LocalSet()
	{
		conf.dest_type = 1;
		conf.incrbkp = 1;
	}
	ZEPALOCALBKPCONF *get()
	{
		conf.szName = name.data();
		conf.dest_id = id.data();
		conf.dest_share = share.data();
		conf.bkp_shares = shares.data();
		conf.bkp_apps = apps.data();
		conf.last_bkp_time = time.data();
		conf.last_bkp_result = result.data();
		return &conf;
	}
};

// The sets of a file through ZEPABackupConfGetAll, freed with the test.
template <typename T>
struct All {
	T **p = nullptr;
	int32_t n = -1;
	int32_t type;
	explicit All(int32_t t) : type(t)
	{
		void **out = reinterpret_cast<void **>(0x1);
		n = ZEPABackupConfGetAll(&out, type);
		p = reinterpret_cast<T **>(out);
	}
	// Any type but the network one reads local sets.
	~All()
	{
		ZEPABackupConfFreeAll(reinterpret_cast<void **>(p), n,
		                      type == BACKUP_TYPE_NETBKP ? BACKUP_TYPE_NETBKP : BACKUP_TYPE_LOCALBKP);
	}
	All(const All &) = delete;
	All &operator=(const All &) = delete;
};
using NetAll = All<ZEPANETBKPCONF>;
using LocalAll = All<ZEPALOCALBKPCONF>;

class BackupSet : public testing::Test {
protected:
	testkit::Syslog syslog_;
	std::vector<std::string> secrets_;
	void SetUp() override
	{
		umask(022);
		MOLBFaultSimReset();
	}
	void TearDown() override
	{
		MOLBFaultSimReset();
		// No server password ever reaches a log line.
		for (const auto &m : syslog_.Messages())
			for (const std::string &secret : secrets_)
				EXPECT_EQ(m.find(secret), std::string::npos) << m;
	}
	NetSet Net(const std::string &name)
	{
		NetSet s;
		s.name = name;
		secrets_.push_back(s.pass);
		secrets_.push_back(s.pass2);
		return s;
	}
};

TEST_F(BackupSet, NetSetsWrittenAndRead)
{
	NetSet a = Net("daily"), b = Net("weekly");
	b.ip = "192.168.1.20";
	b.conf.last_bkp_status = 10;
	b.conf.ssh = 0;
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, a.get()), 0);
	// The file that holds the server passwords is root's alone from its creation.
	EXPECT_EQ(ModeOf(kNet), 0600u);
	ASSERT_EQ(ZEPANetBkpConfSetOne("", b.get()), 0);
	EXPECT_EQ(ModeOf(kNet), 0600u);
	ExpectWriterLines(kNet);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"daily", a.Pairs()}, {"weekly", b.Pairs()}}));

	NetAll all(BACKUP_TYPE_NETBKP);
	ASSERT_EQ(all.n, 2);
	const ZEPANETBKPCONF &w = *all.p[1];
	EXPECT_STREQ(all.p[0]->szName, "daily");
	EXPECT_STREQ(w.szName, "weekly");
	EXPECT_EQ(w.last_bkp_status, 10);
	EXPECT_EQ(w.ssh, 0);
	EXPECT_EQ(w.blockbkp, 0);
	EXPECT_EQ(w.incrbkp, 12);
	EXPECT_EQ(w.server_type, 2);
	EXPECT_STREQ(w.bkp_server, "vault");
	EXPECT_STREQ(w.bkp_ip, "192.168.1.20");
	EXPECT_STREQ(w.bkp_auth_user, "backup");
	EXPECT_STREQ(w.server_pass, "s3cret pass");
	EXPECT_STREQ(w.last_bkp_time, "2026/12/01 02:00");
	EXPECT_STREQ(w.bkp_module, "NetBackup");
	EXPECT_STREQ(w.server_pass2, "other\"pass");
	EXPECT_STREQ(w.bkp_shares, "music,docs");
	EXPECT_STREQ(w.bkp_apps, "");
	EXPECT_EQ(all.p[0]->last_bkp_status, -1);
}

TEST_F(BackupSet, LocalSetsWrittenAndRead)
{
	// The local file is created as the process's umask allows.
	const struct {
		int32_t code;
		const char *text;
		int32_t readBack;
	} rows[] = {
		{0, "internal", 0}, {1, "usb", 1}, {2, "esata", 2}, {3, "usbbkp", 3},
		{4, "esatabkp", 4}, {-1, "", -1}, {5, "", -1}, {-7, "", -1},
	};
	std::vector<Section> expected;
	for (const auto &r : rows) {
		LocalSet s;
		s.name = "set " + std::to_string(r.code);
		s.conf.dest_type = r.code;
		ASSERT_EQ(ZEPALocalBkpConfSetOne(nullptr, s.get()), 0) << r.code;
		expected.push_back({s.name, {{"dest_type", r.text}, {"dest_share", s.share},
		                             {"bkp_shares", s.shares}, {"bkp_apps", s.apps},
		                             {"last_bkp_time", s.time}, {"last_bkp_result", s.result},
		                             {"dest_id", s.id}, {"incrbkp", "1"}}});
	}
	EXPECT_EQ(ModeOf(kLocal), 0755u);
	ExpectWriterLines(kLocal);
	EXPECT_EQ(ReadBoth(kLocal), expected);

	LocalAll all(BACKUP_TYPE_LOCALBKP);
	ASSERT_EQ(all.n, static_cast<int32_t>(std::size(rows)));
	for (int32_t i = 0; i < all.n; i++) {
		EXPECT_EQ(all.p[i]->szName, expected[i].name);
		EXPECT_EQ(all.p[i]->dest_type, rows[i].readBack) << rows[i].code;
		EXPECT_EQ(all.p[i]->incrbkp, 1);
		EXPECT_STREQ(all.p[i]->dest_id, "usb1");
		EXPECT_STREQ(all.p[i]->dest_share, "usbshare1");
		EXPECT_STREQ(all.p[i]->bkp_shares, "photo");
		EXPECT_STREQ(all.p[i]->bkp_apps, "mail");
		EXPECT_STREQ(all.p[i]->last_bkp_time, "2026/11/30 23:10");
		EXPECT_STREQ(all.p[i]->last_bkp_result, "ok");
	}
	// Any type but the network one reads the local file.
	LocalAll other(7);
	EXPECT_EQ(other.n, all.n);
}

TEST_F(BackupSet, NullStringsOfARecord)
{
	// A network set leaves the key out, a local one writes it empty.
	ZEPANETBKPCONF net{};
	net.szName = const_cast<char *>("bare");
	net.last_bkp_status = -1;
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, &net), 0);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"bare", {{"last_bkp_status", "-1"},
	                                                          {"ssh", "0"}, {"server_type", "0"},
	                                                          {"blockbkp", "0"}, {"incrbkp", "0"}}}}));
	ZEPALOCALBKPCONF local{};
	local.szName = const_cast<char *>("bare");
	ASSERT_EQ(ZEPALocalBkpConfSetOne(nullptr, &local), 0);
	EXPECT_EQ(ReadBoth(kLocal),
	          (std::vector<Section>{{"bare", {{"dest_type", "internal"}, {"dest_share", ""},
	                                          {"bkp_shares", ""}, {"bkp_apps", ""},
	                                          {"last_bkp_time", ""}, {"last_bkp_result", ""},
	                                          {"dest_id", ""}, {"incrbkp", "0"}}}}));
	// Read back, the missing keys take their defaults.
	NetAll all(BACKUP_TYPE_NETBKP);
	ASSERT_EQ(all.n, 1);
	EXPECT_STREQ(all.p[0]->bkp_server, "");
	EXPECT_STREQ(all.p[0]->server_pass, "");
	EXPECT_EQ(all.p[0]->server_type, 0);
}

TEST_F(BackupSet, ReplaceKeepsWhatTheRecordDoesNotCarry)
{
	WriteFile(kNet, "# sets of the appliance\n"
	                "[first]\n\tbkp_ip=\"10.0.0.1\"\n"
	                "[daily]\n"
	                "\tbkp_server=\"old\"\n\tserver_pass=\"old pass\"\n\tvendor_key=\"kept\"\n"
	                "\tlast_bkp_status=\"-1\"\n\tincrbkp=\"10\"\n\tbkp_module=\"m\"\n"
	                "[last]\n\tbkp_ip=\"10.0.0.3\"\n", 0600);
	secrets_.push_back("old pass");
	const std::vector<Section> before = ReadBoth(kNet);

	// Read and written back unchanged, every key and value stays.
	{
		NetAll all(BACKUP_TYPE_NETBKP);
		ASSERT_EQ(all.n, 3);
		EXPECT_EQ(all.p[1]->last_bkp_status, -1);
		EXPECT_EQ(all.p[1]->incrbkp, 10);
		for (int32_t i = 0; i < all.n; i++)
			ASSERT_EQ(ZEPANetBkpConfSetOne(all.p[i]->szName, all.p[i]), 0);
	}
	std::vector<Section> after = ReadBoth(kNet);
	ASSERT_EQ(after.size(), 3u);
	for (size_t i = 0; i < after.size(); i++) {
		EXPECT_EQ(after[i].name, before[i].name);
		for (const auto &[key, value] : before[i].pairs)
			EXPECT_EQ(after[i].pairs[key], value) << after[i].name << " " << key;
	}
	EXPECT_EQ(ReadFile(kNet)->rfind("# sets of the appliance\n", 0), 0u);
	EXPECT_EQ(ModeOf(kNet), 0600u);

	// A record with NULL strings keeps their old values in a replaced set.
	ZEPANETBKPCONF partial{};
	partial.szName = const_cast<char *>("daily");
	partial.bkp_ip = const_cast<char *>("10.0.0.2");
	ASSERT_EQ(ZEPANetBkpConfSetOne("daily", &partial), 0);
	Map daily = ReadBoth(kNet)[1].pairs;
	EXPECT_EQ(daily["bkp_server"], "old");
	EXPECT_EQ(daily["server_pass"], "old pass");
	EXPECT_EQ(daily["vendor_key"], "kept");
	EXPECT_EQ(daily["bkp_ip"], "10.0.0.2");
	EXPECT_EQ(daily["incrbkp"], "0");
}

TEST_F(BackupSet, Rename)
{
	NetSet a = Net("a"), b = Net("b"), c = Net("c");
	for (NetSet *s : {&a, &b, &c})
		ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, s->get()), 0);

	// Renamed in its place; the others stay as they were.
	b.name = "b2";
	b.module = "moved";
	ASSERT_EQ(ZEPANetBkpConfSetOne("b", b.get()), 0);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"a", a.Pairs()}, {"b2", b.Pairs()},
	                                                {"c", c.Pairs()}}));

	// Onto another existing set: refused, not a byte changed.
	const std::string before = *ReadFile(kNet);
	b.name = "c";
	EXPECT_EQ(ZEPANetBkpConfSetOne("b2", b.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(*ReadFile(kNet), before);

	// The same for local sets.
	LocalSet x, y;
	x.name = "x";
	y.name = "y";
	ASSERT_EQ(ZEPALocalBkpConfSetOne(nullptr, x.get()), 0);
	ASSERT_EQ(ZEPALocalBkpConfSetOne(nullptr, y.get()), 0);
	const std::string localBefore = *ReadFile(kLocal);
	x.name = "y";
	EXPECT_EQ(ZEPALocalBkpConfSetOne("x", x.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(*ReadFile(kLocal), localBefore);
	x.name = "z";
	ASSERT_EQ(ZEPALocalBkpConfSetOne("x", x.get()), 0);
	std::vector<Section> sets = ReadBoth(kLocal);
	ASSERT_EQ(sets.size(), 2u);
	EXPECT_EQ(sets[0].name, "z");
	EXPECT_EQ(sets[1].name, "y");
}

TEST_F(BackupSet, AddOrReplaceDecidedByTheFile)
{
	NetSet a = Net("a");
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, a.get()), 0);
	const std::string one = *ReadFile(kNet);

	// A new set whose name is taken: refused with its code, the file unchanged.
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPANetBkpConfSetOne(nullptr, a.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(*ReadFile(kNet), one);

	// An old name the file does not hold: the set is added.
	NetSet b = Net("b");
	ASSERT_EQ(ZEPANetBkpConfSetOne("gone", b.get()), 0);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"a", a.Pairs()}, {"b", b.Pairs()}}));

	// A set whose header stands without a pair is replaced, not left beside the new one.
	WriteFile(kNet, "[empty]\n[other]\n\tbkp_ip=\"1.2.3.4\"\n", 0600);
	NetSet e = Net("filled");
	ASSERT_EQ(ZEPANetBkpConfSetOne("empty", e.get()), 0);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"filled", e.Pairs()},
	                                                {"other", {{"bkp_ip", "1.2.3.4"}}}}));
	e.ip = "10.9.9.9";
	ASSERT_EQ(ZEPANetBkpConfSetOne("filled", e.get()), 0);
	EXPECT_EQ(ReadBoth(kNet)[0].pairs, e.Pairs());

	// Replacing while the file itself is missing fails as a failed open.
	unlink(kNet);
	EXPECT_EQ(ZEPANetBkpConfSetOne("a", a.get()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_FALSE(testkit::Exists(kNet));
}

TEST_F(BackupSet, Removed)
{
	// No call removes a set: the one taken out of the file is gone for the reader, and
	// saved again under its name it comes back as a new set.
	NetSet a = Net("a"), b = Net("b");
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, a.get()), 0);
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, b.get()), 0);
	std::string text = *ReadFile(kNet);
	WriteFile(kNet, text.substr(text.find("[b]")), 0600);
	{
		NetAll all(BACKUP_TYPE_NETBKP);
		ASSERT_EQ(all.n, 1);
		EXPECT_STREQ(all.p[0]->szName, "b");
	}
	ASSERT_EQ(ZEPANetBkpConfSetOne("a", a.get()), 0);
	EXPECT_EQ(ReadBoth(kNet), (std::vector<Section>{{"b", b.Pairs()}, {"a", a.Pairs()}}));

	// A file emptied of every set reads as none.
	WriteFile(kNet, "", 0600);
	NetAll none(BACKUP_TYPE_NETBKP);
	EXPECT_EQ(none.n, 0);
	EXPECT_EQ(none.p, nullptr);
}

TEST_F(BackupSet, RefusedNamesAndValues)
{
	const std::string longest(194, 'n');
	const struct {
		const char *what;
		std::string name;
		std::string pass; // network value
		std::string share; // local value
	} rows[] = {
		{"empty name", "", "p", "s"},
		{"line feed in name", "a\nb", "p", "s"},
		{"carriage return in name", "a\rb", "p", "s"},
		{"name longer than the reader's buffer", longest + "n", "p", "s"},
		{"line feed in value", "ok", "p\n[evil]", "s\nkey=\"v\""},
		{"carriage return in value", "ok", "p\r", "s\r"},
	};
	for (bool present : {false, true}) {
		unlink(kNet);
		unlink(kLocal);
		if (present) {
			WriteFile(kNet, "[ok]\n\tbkp_ip=\"1\"\n", 0600);
			WriteFile(kLocal, "[ok]\n\tdest_id=\"1\"\n", 0644);
		}
		for (const auto &r : rows) {
			NetSet n = Net(r.name);
			n.pass = r.pass;
			LocalSet l;
			l.name = r.name;
			l.share = r.share;
			for (const char *old : {static_cast<const char *>(nullptr), "ok"}) {
				MOLBError = 0;
				EXPECT_EQ(ZEPANetBkpConfSetOne(old, n.get()), -1) << r.what;
				EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM) << r.what;
				MOLBError = 0;
				EXPECT_EQ(ZEPALocalBkpConfSetOne(old, l.get()), -1) << r.what;
				EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM) << r.what;
			}
		}
		EXPECT_EQ(ReadFile(kNet), present ? std::optional<std::string>("[ok]\n\tbkp_ip=\"1\"\n")
		                                  : std::nullopt);
		EXPECT_EQ(ReadFile(kLocal), present ? std::optional<std::string>("[ok]\n\tdest_id=\"1\"\n")
		                                    : std::nullopt);
	}
	EXPECT_EQ(ZEPANetBkpConfSetOne(nullptr, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPALocalBkpConfSetOne(nullptr, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	ZEPANETBKPCONF unnamed{};
	EXPECT_EQ(ZEPANetBkpConfSetOne(nullptr, &unnamed), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(BackupSet, NamesThatReadBackWhole)
{
	// The longest name the reader holds, and names with brackets and blanks.
	const std::string names[] = {std::string(194, 'n'), "a]" + std::string(192, 'n'), "a]b", "[x", "two words ", "] ",
	                             "tab\there", "\xe5\x82\x99\xe4\xbb\xbd"};
	for (const std::string &name : names) {
		NetSet s = Net(name);
		ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, s.get()), 0) << name;
	}
	NetAll all(BACKUP_TYPE_NETBKP);
	ASSERT_EQ(all.n, static_cast<int32_t>(std::size(names)));
	for (int32_t i = 0; i < all.n; i++) {
		EXPECT_EQ(all.p[i]->szName, names[i]);
		EXPECT_STREQ(all.p[i]->server_pass, "s3cret pass") << names[i];
		// Each is found again by its name: a second save replaces it.
		ASSERT_EQ(ZEPANetBkpConfSetOne(all.p[i]->szName, all.p[i]), 0) << names[i];
	}
	EXPECT_EQ(PlainRead(kNet).size(), std::size(names));
}

TEST_F(BackupSet, ReaderOfHandWrittenFiles)
{
	const std::string tooLong(195, 'L');
	WriteFile(kLocal,
	          "stray=\"before any set\"\n"
	          "[one]\n"
	          "\tdest_type=\"USB\"\n"
	          "\tno pair here\n"
	          "\tdest_id=\"first\"\n"
	          "\n"
	          "  dest_id = \"second\"  \n"
	          "\tincrbkp=\"7\"\n"
	          "[]\n"
	          "\tdest_id=\"under an empty name\"\n"
	          "[" + tooLong + "]\n"
	          "\tdest_id=\"under a long name\"\n"
	          "[two]  \n"
	          "\tdest_type=esata\n"
	          "\tdest_share=\"\"quoted\"\"\n"
	          "[three]\n");
	LocalAll all(BACKUP_TYPE_LOCALBKP);
	ASSERT_EQ(all.n, 3);
	EXPECT_STREQ(all.p[0]->szName, "one");
	EXPECT_EQ(all.p[0]->dest_type, -1);
	EXPECT_STREQ(all.p[0]->dest_id, "second");
	EXPECT_EQ(all.p[0]->incrbkp, 7);
	EXPECT_STREQ(all.p[1]->szName, "two");
	EXPECT_EQ(all.p[1]->dest_type, 2);
	EXPECT_STREQ(all.p[1]->dest_share, "\"quoted\"");
	EXPECT_STREQ(all.p[1]->dest_id, "");
	EXPECT_STREQ(all.p[2]->szName, "three");
	EXPECT_EQ(all.p[2]->dest_type, -1);
	EXPECT_EQ(all.p[2]->incrbkp, 0);
	// The array has a slot for every header; those past the sets are NULL.
	EXPECT_EQ(all.p[3], nullptr);
	EXPECT_EQ(all.p[4], nullptr);

	std::vector<std::string> messages = syslog_.Messages();
	auto logged = [&](const std::string &head, const std::string &tail) {
		for (const std::string &m : messages)
			if (testkit::IsSourceMessage(m, head, tail))
				return true;
		return false;
	};
	EXPECT_TRUE(logged("backup_conf_get_all:", " MOLBStrSepPair [no pair here] failed!! errno=[0x0D00]"));
	EXPECT_TRUE(logged("backup_conf_get_all:", " Failed to parse section name[[" + tooLong +
	                                             "]], errno=[0x0100]"));

	// "USB" is written back as no destination at all.
	ASSERT_EQ(ZEPALocalBkpConfSetOne("one", all.p[0]), 0);
	EXPECT_EQ(LibraryRead(kLocal, "one")["dest_type"], "");
}

TEST_F(BackupSet, MissingFilesAndArguments)
{
	NetAll net(BACKUP_TYPE_NETBKP);
	EXPECT_EQ(net.n, 0);
	EXPECT_EQ(net.p, nullptr);
	EXPECT_EQ(ZEPABackupConfSectionCount(kNet), 0);
	EXPECT_EQ(ZEPABackupConfSectionCount(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPABackupConfGetAll(nullptr, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);

	// Headers only as the section test sees them.
	WriteFile(kLocal, "[a]\n[b] \t\n [c]\n[d\n#[e]\n[f]x\n[]\n");
	EXPECT_EQ(ZEPABackupConfSectionCount(kLocal), 3);
	// A file that cannot be read: the count and the reader fail, nothing is returned.
	chmod(kLocal, 0);
	if (geteuid() != 0 || access(kLocal, R_OK) != 0) {
		EXPECT_EQ(ZEPABackupConfSectionCount(kLocal), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	}
	unlink(kLocal);
	mkdir(kLocal, 0755);
	EXPECT_EQ(ZEPABackupConfSectionCount(kLocal), -1);
	LocalAll dir(BACKUP_TYPE_LOCALBKP);
	EXPECT_EQ(dir.n, -1);
	EXPECT_EQ(dir.p, nullptr);

	// The record constructors refuse what the reader never gives them.
	MOLBSZHASH *hash = MOLBSzHashAlloc(0);
	EXPECT_EQ(ZEPANetBkpConfAlloc("", hash), nullptr);
	EXPECT_EQ(ZEPALocalBkpConfAlloc(nullptr, hash), nullptr);
	EXPECT_EQ(ZEPANetBkpConfAlloc("x", nullptr), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBSzHashFree(hash);
}

TEST_F(BackupSet, FreeFunctions)
{
	ZEPANetBkpConfFree(nullptr);
	ZEPALocalBkpConfFree(nullptr);
	ZEPANetBkpConfFreeAll(nullptr, 3);
	// A count of 0 frees nothing, not even the array.
	void **array = static_cast<void **>(calloc(2, sizeof(void *)));
	ZEPABackupConfFreeAll(array, 0, BACKUP_TYPE_NETBKP);
	free(array);

	WriteFile(kNet, "[a]\n[b]\n");
	void **sets = nullptr;
	ASSERT_EQ(ZEPABackupConfGetAll(&sets, BACKUP_TYPE_NETBKP), 2);
	syslog_.Clear();
	ZEPABackupConfFreeAll(sets, 2, 2);
	std::vector<std::string> messages = syslog_.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "backup_conf_free_all:",
	                                     " Failed to free backup conf struct due to bad backup type [2]!"));
	// Each freed slot is cleared before the array goes.
	ZEPABackupConfFreeAll(sets, 2, BACKUP_TYPE_NETBKP);
}

TEST_F(BackupSet, FileGrownAfterTheCount)
{
	// Counted with one set and read with two: the array has no slot for the second, so
	// the read fails whole.
	WriteFile(kNet, "[a]\n", 0600);
	gTextsAtOpen = {"[a]\n\tbkp_ip=\"1\"\n", "[a]\n\tbkp_ip=\"1\"\n[b]\n\tbkp_ip=\"2\"\n"};
	NetAll all(BACKUP_TYPE_NETBKP);
	EXPECT_TRUE(gTextsAtOpen.empty());
	EXPECT_EQ(all.n, -1);
	EXPECT_EQ(all.p, nullptr);
	std::vector<std::string> messages = syslog_.Messages();
	ASSERT_FALSE(messages.empty());
	EXPECT_TRUE(testkit::IsSourceMessage(messages.back(), "backup_conf_get_all:",
	                                     " iCount [1] >= cBkpset [1]."))
		<< messages.back();

	// Grown by a header without a name: no slot is needed for it, yet it was not
	// counted.
	gTextsAtOpen = {"[a]\n", "[a]\n[]\n"};
	NetAll again(BACKUP_TYPE_NETBKP);
	EXPECT_EQ(again.n, -1);
}

TEST_F(BackupSet, OutOfMemoryWhileReading)
{
	WriteFile(kNet, "[a]\n\tbkp_ip=\"1\"\n\tbkp_server=\"s\"\n[b]\n\tserver_pass=\"p\"\n[c]\n");
	// Each allocation in turn fails: the reader fails whole, and frees what it built
	// (the sanitizer build counts the leaks).
	for (int nth = 1;; nth++) {
		ASSERT_LT(nth, 200) << "the reader never got through";
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		void **sets = reinterpret_cast<void **>(0x1);
		int32_t n = ZEPABackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
		MOLBFaultSimReset();
		if (n == 3) {
			ZEPABackupConfFreeAll(sets, n, BACKUP_TYPE_NETBKP);
			break;
		}
		EXPECT_EQ(n, -1) << nth;
		EXPECT_EQ(sets, nullptr) << nth;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_MEMORY) << nth;
	}
	// The same for a write: failed, the file as it was.
	const std::string before = *ReadFile(kNet);
	NetSet a = Net("a");
	for (int nth = 1;; nth++) {
		ASSERT_LT(nth, 200) << "the writer never got through";
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		int32_t rc = ZEPANetBkpConfSetOne("a", a.get());
		MOLBFaultSimReset();
		if (rc == 0)
			break;
		EXPECT_EQ(*ReadFile(kNet), before) << nth;
	}
	EXPECT_EQ(ReadBoth(kNet)[0].pairs, a.Pairs());
}

} // namespace
