// The readers of stored user records from arbitrary bytes: a damaged or forged index file
// holds anything under a user's key. The input's parts, split at NUL bytes, become the
// passwd, shadow and misc records, the uid index's last key and the meta values; every
// reader must answer without reading past a record or handing out a broken user.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../sdk/accounts/bdb/bdb_private.h"
#include "molb_error.h"
#include "zepa_user_db.h"

namespace {

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "user_record_fuzz: %s\n", what);
		abort();
	}
}

const BDBSETFILE kFiles[] = {
	{"/tmp/fuzz.name.0844", 0, 0644}, {"/tmp/fuzz.misc.0844", 0, 0644},
	{"/tmp/fuzz.shadow.0844", 0, 0600}, {"/tmp/fuzz.smb.0844", 0, 0600},
	{"/tmp/fuzz.uid.0844", 1, 0644},
};

ZEPAUSERDB *Db()
{
	static ZEPAUSERDB db;
	static bool opened = false;
	if (!opened) {
		ZEPABDB *h[5];
		int created = 0;
		Check(BDbSetOpen(kFiles, 5, h, &created) == 0, "the index files cannot be made");
		db = {h[0], h[4], h[3], h[1], h[2]};
		opened = true;
		// Berkeley DB's own blocks go with the handles
		atexit([] {
			ZEPABDB *all[] = {db.pPWDName, db.pPWDUID, db.pPWDSMB, db.pPWDZepaser, db.pPWDShadow};
			BDbSetClose(all, 5);
		});
	}
	return &db;
}

void Put(ZEPABDB *file, const std::string &key, const std::string &record)
{
	if (record.empty())
		ZEPABDbDelete(file, key.data(), static_cast<int>(key.size()));
	else
		Check(ZEPABDbSet(file, key.data(), static_cast<int>(key.size()), record.data(),
		                 static_cast<int>(record.size())) == 0,
		      "store");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> parts(5);
	size_t part = 0;
	for (size_t i = 0; i < size && part < parts.size(); i++) {
		if (data[i] == 0)
			part++;
		else
			parts[part] += static_cast<char>(data[i]);
	}
	ZEPAUSERDB *db = Db();
	// stored without a NUL, as a forged record may be
	const std::string key("JOE", 4);
	Put(db->pPWDName, key, parts[0]);
	Put(db->pPWDShadow, key, parts[1]);
	Put(db->pPWDZepaser, key, parts[2]);
	if (!parts[3].empty())
		Put(db->pPWDUID, parts[3], "JOE");
	// an empty part removes the meta records of the run before
	Put(db->pPWDUID, "#CURRENT_UID", parts[4]);
	Put(db->pPWDName, std::string("#ZEPA@SYNC@TIME"), parts[4]);
	Put(db->pPWDName, std::string("#ZEPA@DEPRECATED", 17), parts[4]);
	Put(db->pPWDName, std::string("#ZEPA@EXPIRE@TIME"), parts[4]);

	ZEPAUSER *user = nullptr;
	if (ZEPAUserDBGet(db, "JOE", &user) == 0) {
		Check(user->szName && *user->szName, "a user without a name");
		const char *end = reinterpret_cast<const char *>(user) + user->cbAlloc;
		for (const char *s : {user->szName, user->szPasswd, user->szGecos, user->szHome,
		                      user->szShell, user->szMail})
			Check(s > reinterpret_cast<const char *>(user) && s + strlen(s) < end,
			      "a field outside its block");
		Check(user->type == (strchr(user->szName, '\\') ? 2 : 1), "type");
	}
	free(user);

	char out[8];
	memset(out, 'x', sizeof out);
	int exists = ZEPAUserDBCheckExists(db, "JOE", 3, out, sizeof out);
	Check(memchr(out, '\0', sizeof out) != nullptr, "an unterminated name");
	Check(exists == (parts[0].empty() ? 0 : exists), "exists");

	int uid = ZEPAUserGetFreeUid(db);
	Check(uid == -1 || (uid >= ZEPA_USER_UID_MIN && uid <= ZEPA_USER_UID_MAX), "uid range");
	Check(ZEPABDbIsNeedToRebuild(db->pPWDName, 1) >= -1, "sync stamp");
	ZEPABDbDeprecatedGet(db->pPWDName);
	int domain = ZEPABDbDomainIsNeedToRebuild(db->pPWDName);
	Check(domain == 0 || domain == 1, "domain test");
	int32_t *stamp = nullptr;
	if (ZEPABDbConfSyncTimeGet(db->pPWDName, &stamp) == 0)
		Check(parts[4].size() == 4, "a stamp of another width was read");
	ZEPABDbFree(stamp);
	if (!parts[3].empty())
		ZEPABDbDelete(db->pPWDUID, parts[3].data(), static_cast<int>(parts[3].size()));
	return 0;
}
