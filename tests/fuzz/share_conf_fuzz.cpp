// smb.conf from arbitrary bytes: the build keeps only sound shares, the dump writes a
// file that builds into the same shares and sections again.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_files.h"
#include "share_fixture.h"
#include "zepa_list_db.h"
#include "zepa_share_db.h"

namespace {

// Both paths are fixed, so each run overwrites the conf and removes the index both before building
// and after finishing.
const char kDb[] = "/tmp/fuzz.share.db";
const char kConf[] = "/tmp/fuzz.smb.conf";

// Every record of the index in key order: shares as their fields, sections as lines.
std::vector<std::string> Records(ZEPASHAREDB *db)
{
	std::vector<std::string> out;
	void *key = nullptr, *value = nullptr;
	int cbKey = 0, cbValue = 0;
	// The cursor starts at the first key and is switched to NEXT after each get, so every later
	// get advances; the key and value buffers are reused by each get and freed once after the
	// loop.
	ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_FIRST);
	while (ZEPABDbCursorGet(db->pDb, 0, &key, &cbKey, &value, &cbValue) == 0) {
		ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_NEXT);
		std::string k(static_cast<char *>(key), cbKey);
		// Keys beginning "#ZEPA@" are left out, other keys beginning with '#' hold sections as
		// packed lists, and the rest hold share values.
		if (k.rfind("#ZEPA@", 0) == 0)
			continue;
		std::string record = k + "=";
		if (k[0] == '#') {
			MOLBSZLIST *l = ZEPAListDBUnpack(value, cbValue);
			fuzz::Check(l != nullptr, "a stored section does not read back");
			for (int32_t i = 0; i < l->cItems; i++)
				record += std::string(SzMOLBSzListGet(l, i)) + "\n";
			MOLBSzListFree(l);
		} else {
			ZEPASHARE *s = nullptr;
			fuzz::Check(ShareDBValueIsSound(value, cbValue) && ZEPAShareDBUnPack(value, &s) == 0,
			            "a stored share does not read back");
			fuzz::Check(ZEPAShareNameIsValid(s->szName) && s->szPath[0] == '/', "an unsound share was stored");
			for (const char *t : {s->szName, s->szComment, s->szPath, s->szInvalidUsers, s->szWriteList,
			                      s->szReadList})
				fuzz::Check(!strpbrk(t, "\r\n"), "a line break was stored");
			// The three flags are folded into one number, so fType 1, browseable 1 and
			// ftpWriteOnly 0 give 110.
			record += std::string(s->szName) + "|" + s->szComment + "|" + s->szPath + "|" +
			          s->szInvalidUsers + "|" + s->szWriteList + "|" + s->szReadList + "|" +
			          std::to_string(s->fType * 100 + s->browseable * 10 + s->ftpWriteOnly);
			ZEPAShareFree(s);
		}
		out.push_back(record);
	}
	ZEPABDbFree(key);
	ZEPABDbFree(value);
	return out;
}

ZEPASHAREDB *Build(const char *conf, int32_t *rc)
{
	// Removing the old index first means each build starts from an empty database; calloc leaves
	// every other field of the handle zero.
	unlink(kDb);
	auto *db = static_cast<ZEPASHAREDB *>(calloc(1, sizeof(ZEPASHAREDB)));
	db->pDb = ZEPABDbOpen(kDb, O_RDWR | O_CREAT, 0);
	fuzz::Check(db->pDb != nullptr, "no index");
	FILE *f = fopen(conf, "r");
	fuzz::Check(f != nullptr, "no smb.conf");
	*rc = ZEPAShareDBBuild(f, db);
	fclose(f);
	return db;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::LayAccounts();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 16384)
		return 0;
	fuzz::Lay(kConf, std::string_view(reinterpret_cast<const char *>(data), size));
	int32_t rc;
	ZEPASHAREDB *db = Build(kConf, &rc);
	fuzz::Check(rc == 0, "a build of a readable file failed");
	std::vector<std::string> first = Records(db);
	// Records are taken before the close, while the index is still open; the dump is then rebuilt
	// from ZEPA_SMB_CONF_PATH, and a failed dump ends the run with no comparison.
	int32_t dumped = ZEPAShareDBDump(db);
	ZEPAShareDBClose(db);
	if (dumped == 0) {
		db = Build(ZEPA_SMB_CONF_PATH, &rc);
		fuzz::Check(rc == 0, "the dumped file does not build");
		fuzz::Check(Records(db) == first, "the dumped file builds into other records");
		ZEPAShareDBClose(db);
	}
	unlink(kDb);
	return 0;
}
