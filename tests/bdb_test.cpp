/*
 * Exercises the ZEPABDB wrapper around a Berkeley DB btree file through its public calls and the
 * private helpers of bdb_private.h, and checks what it writes against what the Berkeley DB dump
 * and load tools see in the same file. Each test starts with no file at kPath and a reset fault
 * simulator, then drives sets, gets, cursor walks, syncs and closes, checking both return codes
 * and the code left in MOLBErrorGet. The fault simulator injects allocation, fsync and fclose
 * failures, and a small volume under /mnt/small gives real out-of-space errors. Handle and Buffers
 * tie closing handles and freeing returned buffers to scope, so a failed assertion leaks neither.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/accounts/bdb/bdb_private.h"
#include "byte_order.h"
#include "fault_sim.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_bdb.h"

namespace {

using testkit::WriteFile;

// The scratch path most tests share; SetUp unlinks it, so each open with O_CREAT makes a new file.
const char kPath[] = "/tmp/t.0844";

// What a real tool reads from a file we wrote: "key=value" lines of db5.3_dump -p.
std::vector<std::string> Dump(const std::string &path)
{
	std::vector<std::string> records;
	// Stderr is discarded, so a file the tool cannot read yields an empty record list instead of
	// noise in the test output.
	std::string command = "db5.3_dump -p " + path + " 2>/dev/null";
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return records;
	char line[4096];
	bool data = false;
	std::string key;
	bool haveKey = false;
	while (fgets(line, sizeof line, pipe)) {
		std::string text(line);
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		// Lines before HEADER=END are header settings and are ignored; once data starts, the
		// DATA=END line is skipped without ending the loop.
		if (text == "HEADER=END") {
			data = true;
			continue;
		}
		if (!data || text == "DATA=END")
			continue;
		// each record is a key line then a value line, both indented by one blank
		if (!haveKey) {
			// The key is held until its value line arrives, so the lines " 001030\00" and "
			// ANN\00" become the single entry "001030\00=ANN\00".
			key = text.substr(1);
			haveKey = true;
		} else {
			records.push_back(key + "=" + text.substr(1));
			haveKey = false;
		}
	}
	pclose(pipe);
	return records;
}

// Builds a string of exactly size bytes, so the trailing NUL that keys and values are stored with
// is kept and compared; Str of "ANN" with size 4 has length 4.
std::string Str(void *data, int size)
{
	return std::string(static_cast<const char *>(data), size);
}

// Closes the database at scope end unless the test already closed it and set db to null, as after
// BDbCloseChecked.
struct Handle {
	ZEPABDB *db;
	explicit Handle(ZEPABDB *p) : db(p) {}
	~Handle()
	{
		if (db)
			ZEPABDbClose(db);
	}
};

// The same key and data pointers are passed back into every get, so the library can reuse or grow
// them between calls; they are released once, with ZEPABDbFree, when the object goes out of scope.
struct Buffers {
	void *key = nullptr;
	int cbKey = 0;
	void *data = nullptr;
	int cbData = 0;
	~Buffers()
	{
		ZEPABDbFree(key);
		ZEPABDbFree(data);
	}
	std::string Key() const { return Str(key, cbKey); }
	std::string Data() const { return Str(data, cbData); }
};

class BDb : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A fault left armed by an earlier test would otherwise fire in this one.
		MOLBFaultSimReset();
		unlink(kPath);
	}
	void TearDown() override { MOLBFaultSimReset(); }
};

// The meta keys are matched on exact byte length: "#ZEPA@SYNC@TIME" is 15 characters stored
// without a NUL, "#ZEPA@DEPRECATED" is 16 characters stored with its NUL as 17, and
// "#ZEPA@EXPIRE@TIME" is 17 without a NUL, so one byte more or less names a different key.
TEST_F(BDb, MetaKeysAreFoundOnlyWithTheirStoredLength)
{
	Handle h(ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 1));
	ASSERT_NE(h.db, nullptr);
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(h.db, 0x01020304), 0);
	ASSERT_EQ(ZEPABDbDeprecatedSet(h.db, 1), 0);
	ASSERT_EQ(ZEPABDbDomainExpireTimeSet(h.db), 0);

	struct Case {
		const char *key;
		int cbKey;
		bool found;
	} cases[] = {
		{"#ZEPA@SYNC@TIME", 15, true},
		{"#ZEPA@SYNC@TIME", 16, false},
		{"#ZEPA@DEPRECATED", 17, true},
		{"#ZEPA@DEPRECATED", 16, false},
		{"#ZEPA@EXPIRE@TIME", 17, true},
		{"#ZEPA@EXPIRE@TIME", 18, false},
	};
	for (const Case &c : cases) {
		Buffers b;
		// Clearing the code first means the not-found check sees only what this get left behind.
		MOLBErrorSet(0);
		int rc = ZEPABDbGet(h.db, c.key, c.cbKey, &b.data, &b.cbData);
		EXPECT_EQ(rc, c.found ? 0 : -1) << c.key << " " << c.cbKey;
		if (c.found)
			EXPECT_EQ(b.cbData, 4) << c.key;
		else
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND) << c.key;
	}

	int32_t *stamp = nullptr;
	// The call allocates a new buffer and stores it in stamp, which is null on entry here.
	ASSERT_EQ(ZEPABDbConfSyncTimeGet(h.db, &stamp), 0);
	EXPECT_EQ(*stamp, 0x01020304);
	// the buffer must come in empty
	EXPECT_EQ(ZEPABDbConfSyncTimeGet(h.db, &stamp), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	ZEPABDbFree(stamp);
	EXPECT_EQ(ZEPABDbDeprecatedGet(h.db), 1);
	// Closing before Dump makes the records reach the file the tool reads; nulling db stops Handle
	// from closing it a second time.
	ASSERT_EQ(BDbCloseChecked(h.db), 0);
	h.db = nullptr;

	// the values are four bytes, least significant first, whatever built the file
	std::vector<std::string> records = Dump(kPath);
	EXPECT_NE(std::find(records.begin(), records.end(), "#ZEPA@SYNC@TIME=\\04\\03\\02\\01"),
	          records.end());
	EXPECT_NE(std::find(records.begin(), records.end(),
	                    "#ZEPA@DEPRECATED\\00=\\01\\00\\00\\00"),
	          records.end());
}

TEST_F(BDb, DuplicatesMetaRecordsOnceAndDeletes)
{
	// The third argument 1 opens with duplicate records allowed; the file opened with 0 below
	// shows a second set replacing the record instead.
	Handle h(ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 1));
	ASSERT_NE(h.db, nullptr);
	// Two sync-time sets leave one meta record holding the later value 6, as the dump shows, while
	// data keys gain a record per set.
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(h.db, 5), 0);
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(h.db, 6), 0);
	// The key length 7 includes the NUL of "001030".
	ASSERT_EQ(ZEPABDbSet(h.db, "001030", 7, "ANN", 4), 0);
	ASSERT_EQ(ZEPABDbSet(h.db, "001030", 7, "BOB", 4), 0);
	ASSERT_EQ(ZEPABDbSet(h.db, "001030", 7, "CY", 3), 0);
	ASSERT_EQ(ZEPABDbSet(h.db, "001031", 7, "DAN", 4), 0);

	// the first of a key's records, in the order they were stored
	Buffers b;
	ASSERT_EQ(ZEPABDbGet(h.db, "001030", 7, &b.data, &b.cbData), 0);
	EXPECT_EQ(b.Data(), std::string("ANN", 4));

	// one record of a shared key goes, the others and their neighbours stay
	ASSERT_EQ(BDbDeletePair(h.db, "001030", 7, "BOB", 4), 0);
	// BDbDeletePair removes only the record matching both key and value, so repeating it, or
	// naming a value stored under another key, fails with not found.
	EXPECT_EQ(BDbDeletePair(h.db, "001030", 7, "BOB", 4), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND);
	EXPECT_EQ(BDbDeletePair(h.db, "001030", 7, "DAN", 4), -1);
	ASSERT_EQ(BDbSync(h.db), 0);
	std::vector<std::string> records = Dump(kPath);
	// The meta record sorts first since '#' is below '0' in byte order, and the duplicates under
	// 001030 keep the order they were stored in, ANN before CY.
	EXPECT_EQ(records, (std::vector<std::string>{"#ZEPA@SYNC@TIME=\\06\\00\\00\\00",
	                                             "001030\\00=ANN\\00", "001030\\00=CY\\00",
	                                             "001031\\00=DAN\\00"}));

	// a plain delete takes every record under the key
	ASSERT_EQ(ZEPABDbDelete(h.db, "001030", 7), 0);
	EXPECT_EQ(ZEPABDbDelete(h.db, "001030", 7), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND);

	// without duplicates a second set replaces the record
	Handle single(ZEPABDbOpen("/tmp/single.0844", O_RDWR | O_CREAT, 0));
	ASSERT_NE(single.db, nullptr);
	ASSERT_EQ(ZEPABDbSet(single.db, "K", 2, "one", 4), 0);
	ASSERT_EQ(ZEPABDbSet(single.db, "K", 2, "two", 4), 0);
	ASSERT_EQ(BDbSync(single.db), 0);
	EXPECT_EQ(Dump("/tmp/single.0844"), (std::vector<std::string>{"K\\00=two\\00"}));
}

TEST_F(BDb, CursorWalksSkipMetaRecords)
{
	Handle h(ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 1));
	ASSERT_NE(h.db, nullptr);
	ASSERT_EQ(ZEPABDbDeprecatedSet(h.db, 0), 0);
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(h.db, 1), 0);

	// nothing but meta records: the walk ends at once, both ways
	for (int type : {BDB_CURSOR_FIRST, BDB_CURSOR_LAST}) {
		Buffers b;
		ASSERT_EQ(ZEPABDbCursorSetType(h.db, type), 0);
		EXPECT_EQ(ZEPABDbCursorGet(h.db, 1, &b.key, &b.cbKey, &b.data, &b.cbData), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_END);
		EXPECT_EQ(h.db->cursorType, type == BDB_CURSOR_FIRST ? BDB_CURSOR_NEXT : BDB_CURSOR_PREV);
	}

	// Inserted out of order; the btree hands them back sorted by bytes.
	for (const char *uid : {"001026", "001024", "065534"})
		ASSERT_EQ(ZEPABDbSet(h.db, uid, 7, uid, 7), 0);

	// Positions with the first type, then switches to the next type for the rest of the walk,
	// which ends when a get returns -1 with DB_END; keys carry their NUL, so the char pointer can
	// be read as a C string.
	auto walk = [&](int first, int next, int skip) {
		std::vector<std::string> keys;
		Buffers b;
		EXPECT_EQ(ZEPABDbCursorSetType(h.db, first), 0);
		int rc = ZEPABDbCursorGet(h.db, skip, &b.key, &b.cbKey, &b.data, &b.cbData);
		EXPECT_EQ(ZEPABDbCursorSetType(h.db, next), 0);
		while (rc == 0) {
			keys.push_back(std::string(static_cast<char *>(b.key)));
			rc = ZEPABDbCursorGet(h.db, skip, &b.key, &b.cbKey, &b.data, &b.cbData);
		}
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_END);
		return keys;
	};
	EXPECT_EQ(walk(BDB_CURSOR_FIRST, BDB_CURSOR_NEXT, 1),
	          (std::vector<std::string>{"001024", "001026", "065534"}));
	EXPECT_EQ(walk(BDB_CURSOR_LAST, BDB_CURSOR_PREV, 1),
	          (std::vector<std::string>{"065534", "001026", "001024"}));
	// only exactly 1 skips
	EXPECT_EQ(walk(BDB_CURSOR_FIRST, BDB_CURSOR_NEXT, 2).size(), 5u);

	// positioned at the smallest key not below the given one
	Buffers at;
	at.key = strdup("001025");
	at.cbKey = 7;
	ASSERT_EQ(ZEPABDbCursorSetType(h.db, BDB_CURSOR_CURRENT), 0);
	// 001025 is absent, so the cursor lands on the next larger key 001026 and writes it back into
	// at.key.
	ASSERT_EQ(ZEPABDbCursorGet(h.db, 1, &at.key, &at.cbKey, &at.data, &at.cbData), 0);
	EXPECT_STREQ(static_cast<char *>(at.key), "001026");

	// positioned on a meta key with skip-meta: it moves on instead of repeating itself
	Buffers meta;
	meta.key = strdup("#");
	meta.cbKey = 1;
	ASSERT_EQ(ZEPABDbCursorSetType(h.db, BDB_CURSOR_CURRENT), 0);
	// "#" sorts below every "#ZEPA@" key, so the cursor first lands on a meta record and, with
	// skip set to 1, moves on to the first uid 001024.
	ASSERT_EQ(ZEPABDbCursorGet(h.db, 1, &meta.key, &meta.cbKey, &meta.data, &meta.cbData), 0);
	EXPECT_STREQ(static_cast<char *>(meta.key), "001024");

	// 0 and 6 both fall outside the accepted cursor types and are refused with BAD_PARAM.
	EXPECT_EQ(ZEPABDbCursorSetType(h.db, 0), -1);
	EXPECT_EQ(ZEPABDbCursorSetType(h.db, 6), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(BDb, CopyOutGrowsTheCallersBuffer)
{
	DBT dbt;
	ASSERT_EQ(ZEPABDbDBTSet(&dbt, "abcdef", 6), 0);
	void *buf = nullptr;
	int size = 0;
	// With buf null and size 0, the copy allocates a buffer of the record's length.
	ASSERT_EQ(ZEPABDbDBTCopyOut(&dbt, &buf, &size), 0);
	EXPECT_EQ(Str(buf, size), "abcdef");

	// a shorter record reuses the buffer; the size is the record's, not the allocation's
	void *kept = buf;
	ASSERT_EQ(ZEPABDbDBTSet(&dbt, "xy", 2), 0);
	ASSERT_EQ(ZEPABDbDBTCopyOut(&dbt, &buf, &size), 0);
	EXPECT_EQ(buf, kept);
	EXPECT_EQ(size, 2);

	std::string longer(300, 'z');
	ASSERT_EQ(ZEPABDbDBTSet(&dbt, longer.data(), 300), 0);
	ASSERT_EQ(ZEPABDbDBTCopyOut(&dbt, &buf, &size), 0);
	EXPECT_EQ(Str(buf, size), longer);

	// a buffer without a size is refused and left alone
	int zero = 0;
	// A non-null buffer paired with a size of 0 is refused, and buf is kept, so it is still freed
	// below; freeing null is also accepted.
	EXPECT_EQ(ZEPABDbDBTCopyOut(&dbt, &buf, &zero), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	ZEPABDbFree(buf);
	ZEPABDbFree(nullptr);
}

// Writes the expire stamp as four little-endian bytes with a plain set, so a test can choose a
// stamp in the past or the future; the ASSERT returns only from this helper.
void StoreExpireStamp(ZEPABDB *db, int32_t stamp)
{
	unsigned char bytes[4];
	molb::PutLE32(bytes, static_cast<uint32_t>(stamp));
	ASSERT_EQ(ZEPABDbSet(db, ZEPABDB_KEY_EXPIRE_TIME, ZEPABDB_KEY_EXPIRE_TIME_LEN, bytes, 4), 0);
}

TEST_F(BDb, FreshnessTests)
{
	Handle h(ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 0));
	ASSERT_NE(h.db, nullptr);

	// never stamped: stale, never trusted
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 1000), 1);
	ASSERT_EQ(ZEPABDbConfSyncTimeSet(h.db, 1000), 0);
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 1000), 0);
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 1001), 1);
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 999), 1); // an older text file differs too
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(nullptr, 1000), -1);

	// a stamp of the wrong width is corrupt, not a time
	ASSERT_EQ(ZEPABDbSet(h.db, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN, "12345678", 8),
	          0);
	// An eight-byte value under the sync key is reported as a read error instead of being
	// compared.
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 1000), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_READ);

	// This file never had the deprecated flag set.
	EXPECT_EQ(ZEPABDbDeprecatedGet(h.db), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND);

	struct Case {
		bool stamped;
		int32_t age;
		int stale;
	} cases[] = {{false, 0, 1}, {true, 0, 0}, {true, 300, 0}, {true, 301, 1}, {true, -60, 1}};
	for (const Case &c : cases) {
		// Clears the stamp from the previous case; its result is ignored since the first case has
		// nothing to delete.
		ZEPABDbDelete(h.db, ZEPABDB_KEY_EXPIRE_TIME, ZEPABDB_KEY_EXPIRE_TIME_LEN);
		if (c.stamped)
			StoreExpireStamp(h.db, static_cast<int32_t>(time(nullptr)) - c.age);
		EXPECT_EQ(ZEPABDbDomainIsNeedToRebuild(h.db), c.stale) << c.stamped << " " << c.age;
	}
	MOLBErrorSet(0);
	// A null handle answers 0 but sets BAD_PARAM, so only the error code tells it apart from a
	// fresh file.
	EXPECT_EQ(ZEPABDbDomainIsNeedToRebuild(nullptr), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

// Files a local user can leave in /tmp before us: none is ever opened or followed.
TEST_F(BDb, RefusesDamagedPlantedAndLinkedFiles)
{
	// 9000 bytes of one letter, too long to be mistaken for an empty file.
	std::string garbage(9000, 'g');
	struct Case {
		const char *name;
		std::function<void()> plant;
	} cases[] = {
		{"zero-length", [] { WriteFile(kPath, "", 0644); }},
		{"garbage", [&] { WriteFile(kPath, garbage, 0644); }},
		{"foreign owner",
		 [] {
			 ZEPABDB *db = ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 0);
			 ZEPABDbClose(db);
			 ASSERT_EQ(chown(kPath, 1000, 1000), 0);
		 }},
		{"writable by others",
		 [] {
			 ZEPABDB *db = ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 0);
			 ZEPABDbClose(db);
			 ASSERT_EQ(chmod(kPath, 0666), 0);
		 }},
		{"symlink to a file", [] { ASSERT_EQ(symlink("/tmp/target", kPath), 0); }},
		{"dangling symlink", [] { ASSERT_EQ(symlink("/tmp/nowhere", kPath), 0); }},
		{"fifo", [] { ASSERT_EQ(mkfifo(kPath, 0600), 0); }},
	};
	for (const Case &c : cases) {
		unlink(kPath);
		unlink("/tmp/nowhere");
		// The target gets known contents on each round, so a write made through a planted link
		// shows up below.
		WriteFile("/tmp/target", "precious\n", 0600);
		c.plant();
		struct stat before;
		// lstat records the planted entry itself, so a symlink is not followed and a dangling one
		// can still be recorded.
		ASSERT_EQ(lstat(kPath, &before), 0) << c.name;
		// Adding O_CREAT must not replace, truncate or follow the planted entry either.
		for (int flags : {O_RDWR, O_RDWR | O_CREAT}) {
			MOLBErrorSet(0);
			ZEPABDB *db = ZEPABDbOpen(kPath, flags, 0);
			EXPECT_EQ(db, nullptr) << c.name;
			if (db)
				ZEPABDbClose(db);
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_DB_OPEN) << c.name;
		}
		struct stat after;
		ASSERT_EQ(lstat(kPath, &after), 0) << c.name;
		// An unchanged inode and size show the entry was neither replaced nor truncated.
		EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
		EXPECT_EQ(after.st_size, before.st_size) << c.name;
		EXPECT_EQ(testkit::ReadFile("/tmp/target"), "precious\n") << c.name;
		// Opening through a dangling link must not create the file it points to.
		EXPECT_FALSE(testkit::Exists("/tmp/nowhere")) << c.name;
	}
	unlink(kPath);

	MOLBErrorSet(0);
	// With kPath gone, an open without O_CREAT reports NO_FILE, apart from the DB_OPEN of a
	// refused file; an empty path is BAD_PARAM.
	EXPECT_EQ(ZEPABDbOpen(kPath, O_RDWR, 0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_FILE);
	EXPECT_EQ(ZEPABDbOpen("", O_RDWR, 0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(BDb, NewFilesAreWritableByNobodyElse)
{
	// With no umask the created mode is exactly the one passed to BDbOpenMode.
	umask(0);
	struct Case {
		mode_t mode;
	} cases[] = {{0644}, {0600}};
	for (const Case &c : cases) {
		unlink(kPath);
		ZEPABDB *db = BDbOpenMode(kPath, O_RDWR | O_CREAT, 0, c.mode);
		ASSERT_NE(db, nullptr);
		struct stat st;
		ASSERT_EQ(stat(kPath, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
		// A new file already has ZEPABDB_MIN_FILE_SIZE bytes right after the open.
		EXPECT_EQ(st.st_size, ZEPABDB_MIN_FILE_SIZE);
		ZEPABDbClose(db);
	}
	// a reopened file only ever loses bits: a private index is never opened up
	struct Reopen {
		mode_t before;
		mode_t asked;
		mode_t after;
	} reopens[] = {{0755, 0644, 0644}, {0644, 0600, 0600}, {0600, 0644, 0600}, {0640, 0644, 0640}};
	for (const Reopen &r : reopens) {
		ASSERT_EQ(chmod(kPath, r.before), 0);
		ZEPABDB *db = BDbOpenMode(kPath, O_RDWR, 0, r.asked);
		ASSERT_NE(db, nullptr);
		struct stat st;
		ASSERT_EQ(stat(kPath, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, r.after) << std::oct << r.before << " " << r.asked;
		// Each open starts the cursor type at NEXT.
		EXPECT_EQ(db->cursorType, BDB_CURSOR_NEXT);
		ZEPABDbClose(db);
	}
}

TEST_F(BDb, FullVolumeFailsTheSyncAndTheClose)
{
	const char path[] = "/mnt/small/t.0844";
	ZEPABDB *db = ZEPABDbOpen(path, O_RDWR | O_CREAT, 0);
	ASSERT_NE(db, nullptr);
	ASSERT_EQ(BDbSync(db), 0);
	// what is left of the volume goes to another file
	ASSERT_EQ(testkit::Shell("dd if=/dev/zero of=/mnt/small/fill bs=1k count=1024 2>/dev/null; true"),
	          0);
	std::string record(1000, 'r');
	// Records of 1000 bytes are added until a set fails or 200 are stored; the sync below must
	// report the lack of space either way.
	for (int i = 0; i < 200; i++) {
		char key[16];
		snprintf(key, sizeof key, "%06d", i);
		if (ZEPABDbSet(db, key, 7, record.data(), 1000) < 0)
			break;
	}
	MOLBErrorSet(0);
	EXPECT_EQ(BDbSync(db), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_SPACE);
	MOLBErrorSet(0);
	// A close after the failed sync also returns -1 and leaves a nonzero code.
	EXPECT_EQ(BDbCloseChecked(db), -1);
	EXPECT_NE(MOLBErrorGet(), 0);
}

TEST_F(BDb, InjectedSyncAndCloseFailuresAreReported)
{
	ZEPABDB *db = ZEPABDbOpen(kPath, O_RDWR | O_CREAT, 0);
	ASSERT_NE(db, nullptr);
	// With fsync failing with EIO, the sync returns -1 and reports MOLB_ERR_IO; the next sync
	// succeeds, so the fault fires once.
	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 1, EIO, 1);
	EXPECT_EQ(BDbSync(db), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_IO);
	EXPECT_EQ(BDbSync(db), 0);

	// the close always frees the handle, and says what went wrong through the code
	MOLBFaultSimSet(MOLB_FAULT_FCLOSE, 1, EROFS, 1);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPABDbClose(db), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ_ONLY);
	// A null handle is refused with -1.
	EXPECT_EQ(ZEPABDbClose(nullptr), -1);
}

// The meta values and records of a file that another build (here Berkeley DB's own
// loader) wrote read the same in this one, 32-bit or 64-bit.
TEST_F(BDb, FilesOfAnotherBuildReadTheSame)
{
	// Each record is a key line and a value line with two-digit hex escapes; the values are
	// little-endian, so the sync time is 0x01020304, the deprecated flag is 1 and CURRENT_UID is
	// all ones.
	WriteFile("/tmp/load.txt", "#ZEPA@SYNC@TIME\n\\04\\03\\02\\01\n"
	                           "#ZEPA@DEPRECATED\\00\n\\01\\00\\00\\00\n"
	                           "#CURRENT_UID\n\\ff\\ff\\ff\\ff\n"
	                           "001030\\00\nJOE\\00\n"
	                           "001030\\00\nANN\\00\n");
	ASSERT_EQ(testkit::Shell(std::string("db5.3_load -T -t btree -c duplicates=1 ") + kPath +
	                         " </tmp/load.txt"),
	          0);
	Handle h(ZEPABDbOpen(kPath, O_RDWR, 1));
	ASSERT_NE(h.db, nullptr);
	int32_t *stamp = nullptr;
	ASSERT_EQ(ZEPABDbConfSyncTimeGet(h.db, &stamp), 0);
	EXPECT_EQ(*stamp, 0x01020304);
	ZEPABDbFree(stamp);
	EXPECT_EQ(ZEPABDbIsNeedToRebuild(h.db, 0x01020304), 0);
	EXPECT_EQ(ZEPABDbDeprecatedGet(h.db), 1);
	int32_t counter = 0;
	// Four 0xff bytes read as a signed 32-bit integer give -1.
	ASSERT_EQ(BDbMetaIntGet(h.db, ZEPABDB_KEY_CURRENT_UID, ZEPABDB_KEY_CURRENT_UID_LEN, &counter),
	          0);
	EXPECT_EQ(counter, -1);

	Buffers b;
	ASSERT_EQ(ZEPABDbCursorSetType(h.db, BDB_CURSOR_FIRST), 0);
	// FIRST with skip 1 passes the three meta keys, which sort first, and stops on the first
	// duplicate under 001030, JOE, with ANN following in load order.
	ASSERT_EQ(ZEPABDbCursorGet(h.db, 1, &b.key, &b.cbKey, &b.data, &b.cbData), 0);
	EXPECT_EQ(b.Key(), std::string("001030", 7));
	EXPECT_EQ(b.Data(), std::string("JOE", 4));
	ASSERT_EQ(ZEPABDbCursorSetType(h.db, BDB_CURSOR_NEXT), 0);
	ASSERT_EQ(ZEPABDbCursorGet(h.db, 1, &b.key, &b.cbKey, &b.data, &b.cbData), 0);
	EXPECT_EQ(b.Data(), std::string("ANN", 4));
}

const BDBSETFILE kSet[] = {
	{"/tmp/s.name.0844", 0, 0644},
	{"/tmp/s.shadow.0844", 0, 0600},
	{"/tmp/s.uid.0844", 1, 0644},
};
// Matches the three entries of kSet and sizes the handle arrays.
const int kSetCount = 3;

TEST_F(BDb, SetIsOpenedWholeOrCreatedAfresh)
{
	ZEPABDB *h[kSetCount];
	int created = -1;
	// With no files present, all three are created and created is set to 1, each new file holding
	// a deprecated flag of 0.
	ASSERT_EQ(BDbSetOpen(kSet, kSetCount, h, &created), 0);
	EXPECT_EQ(created, 1);
	for (ZEPABDB *db : h)
		EXPECT_EQ(ZEPABDbDeprecatedGet(db), 0);
	ASSERT_EQ(ZEPABDbSet(h[0], "ANN", 4, "ann:x", 6), 0);
	ASSERT_EQ(BDbSetClose(h, kSetCount), 0);

	// The second open finds the whole set, so created is 0 and the stored record is still there.
	ASSERT_EQ(BDbSetOpen(kSet, kSetCount, h, &created), 0);
	EXPECT_EQ(created, 0);
	Buffers b;
	EXPECT_EQ(ZEPABDbGet(h[0], "ANN", 4, &b.data, &b.cbData), 0);
	ASSERT_EQ(BDbSetClose(h, kSetCount), 0);

	// one file lost, damaged or planted: every file is made anew and empty
	std::vector<std::pair<const char *, std::function<void()>>> spoilers = {
		{"missing", [] { unlink(kSet[1].szPath); }},
		{"zero-length", [] { WriteFile(kSet[2].szPath, "", 0644); }},
		{"foreign", [] { ASSERT_EQ(chown(kSet[1].szPath, 1000, 1000), 0); }},
		{"symlink",
		 [] {
			 unlink(kSet[2].szPath);
			 ASSERT_EQ(symlink("/tmp/target", kSet[2].szPath), 0);
		 }},
	};
	// Each round stores a record, closes the set, spoils one file and reopens: the whole set must
	// be recreated empty, each file must pass BDbFileIsSafe, and the link target must stay
	// untouched.
	for (auto &[name, spoil] : spoilers) {
		WriteFile("/tmp/target", "precious\n", 0600);
		ASSERT_EQ(BDbSetOpen(kSet, kSetCount, h, &created), 0);
		ASSERT_EQ(ZEPABDbSet(h[0], "ANN", 4, "ann:x", 6), 0);
		ASSERT_EQ(BDbSetClose(h, kSetCount), 0);
		spoil();
		ASSERT_EQ(BDbSetOpen(kSet, kSetCount, h, &created), 0) << name;
		EXPECT_EQ(created, 1) << name;
		EXPECT_EQ(ZEPABDbGet(h[0], "ANN", 4, &b.data, &b.cbData), -1) << name;
		for (int i = 0; i < kSetCount; i++) {
			EXPECT_EQ(ZEPABDbDeprecatedGet(h[i]), 0) << name;
			EXPECT_EQ(BDbFileIsSafe(kSet[i].szPath, nullptr), 1) << name;
		}
		ASSERT_EQ(BDbSetClose(h, kSetCount), 0);
		EXPECT_EQ(testkit::ReadFile("/tmp/target"), "precious\n") << name;
	}
}

TEST_F(BDb, SetThatCannotBeCreatedLeavesNothing)
{
	// Removes the set first, so the open below has to create it.
	BDbSetRemove(kSet, kSetCount);
	ZEPABDB *h[kSetCount];
	int created = -1;
	// the second file's handle cannot be allocated
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 3, ENOMEM, 1);
	EXPECT_EQ(BDbSetOpen(kSet, kSetCount, h, &created), -1);
	MOLBFaultSimReset();
	// The failed open leaves no file of the set behind and every handle slot null.
	for (const BDBSETFILE &f : kSet)
		EXPECT_FALSE(testkit::Exists(f.szPath)) << f.szPath;
	for (ZEPABDB *db : h)
		EXPECT_EQ(db, nullptr);

	// a volume with room for two new files of the three
	const BDBSETFILE full[] = {
		{"/mnt/small/s.name.0844", 0, 0644},
		{"/mnt/small/s.shadow.0844", 0, 0600},
		{"/mnt/small/s.uid.0844", 1, 0644},
	};
	// After the fill, the open fails with NO_SPACE, and the files it made before failing are
	// removed, leaving only fill in the directory.
	ASSERT_EQ(testkit::Shell("dd if=/dev/zero of=/mnt/small/fill bs=1k count=44 2>/dev/null"), 0);
	MOLBErrorSet(0);
	EXPECT_EQ(BDbSetOpen(full, 3, h, &created), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_SPACE);
	EXPECT_EQ(testkit::ListDir("/mnt/small"), std::vector<std::string>{"fill"});
}

} // namespace
