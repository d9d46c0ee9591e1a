/* Private to the user family: name keys, the files of a set, line fields and checks, and
 * what a user change holds. */
#ifndef ZEPA_USER_PRIVATE_H
#define ZEPA_USER_PRIVATE_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "bdb_private.h"
#include "file_lock_held.h"
#include "molb_list.h"
#include "zepa_user_db.h"

#define USER_DB_FILE_COUNT 5

/* The files of a set under one base, in the order they are opened and built: name,
 * misc, shadow, smb, uid. Password material is readable by its owner only. */
struct UserDBFiles {
	std::string paths[USER_DB_FILE_COUNT];
	BDBSETFILE files[USER_DB_FILE_COUNT];
	explicit UserDBFiles(const char *szBase);
};

/* Handle slots of ZEPAUSERDB in the order of UserDBFiles. */
ZEPABDB **UserDBSlot(ZEPAUSERDB *pDb, int index);

/* A record as text: its bytes up to the first NUL or its end. */
std::string_view UserRecordText(const void *pData, int cbData);

/* A decimal field read as the 32-bit appliance's atoi() reads it: leading blanks, a sign,
 * digits up to the first other byte; saturated at the int range; 0 when no digit. */
int UserAtoi(std::string_view text);

/* Whether a field of a record can be written: no line breaks, and no ':' where the field
 * sits between separators of a line. Callers refuse an unclean field with
 * MOLB_ERR_BAD_PARAM, as every other writer of the library refuses these characters. */
bool UserFieldIsClean(const char *szText, bool fColonAllowed);

/* Splits at every ':' keeping empty fields; at most cMax fields are taken, the count of
 * all fields is returned. */
int UserSplitColon(std::string_view line, std::string_view *pFields, int cMax);

/* The unpack of a stored line: its arguments checked, then the caller's buffer grown to
 * the record's header and the n strings, zero-filled, with the strings copied behind the
 * header (pCopies gets where each one went). *ppBuf is the buffer as it is left, also
 * after a failure. */
bool UserDBUnpackArgsOk(const char *szLine, const void *ppRecord, const int *pcbRecord,
                        const void *pRecord);
int UserDBUnpackFill(size_t cbHeader, const std::string_view *strings, int n, void **ppBuf,
                     int *pcbRecord, char **pCopies);

/* The seven fields of a stored passwd line as the system's own passwd reader takes them:
 * the shell runs to the line end, missing trailing fields are empty. A line of another
 * field count stays in the index as it was read (its name and uid stay taken, the dump
 * writes it back unchanged), so it must be readable too. false below four fields, which
 * the build never indexes. */
bool UserPasswdFields(std::string_view line, std::string_view (&fields)[7]);

/* The name of a domain user's passwd line ("%s:x:-1:-1:::" with a name holding a
 * backslash), which may itself hold ':'; empty for any other line. */
std::string_view UserDomainLineName(std::string_view line);

/* Builds the set under base + ".tmp" and moves it to base: 0 built, 1 another process's
 * build of it has just ended, -1 with the code set (BDbSetBuild). */
int UserDBBuildSet(const char *szBase);

/* Writes every file of the set out; -1 when one failed (a full /tmp). */
int UserDBSync(ZEPAUSERDB *pDb);

/* The user index a change writes and the account locks it holds, given back in that
 * order: the index closed (writes not dumped are taken back), then the locks let go. A
 * failure to let them go is reported as szSource's. */
class UserChangeHold {
public:
	explicit UserChangeHold(const char *szSource) : source_(szSource) {}
	~UserChangeHold();
	UserChangeHold(const UserChangeHold &) = delete;
	UserChangeHold &operator=(const UserChangeHold &) = delete;
	/* The locks taken exclusively, once a change a kill cut off is rolled back; 0, or -1. */
	int Lock(int locks);
	void CloseDb();
	/* 0, or -1 with MOLB_ERR_UNLOCK when the locks could not be let go. */
	int ReleaseLocks();

	ZEPAUSERDB *db = nullptr;

private:
	const char *source_;
	molb::FileLockHeld lock_;
};

/* After a write failed half-way the index no longer matches its text files: the name
 * file loses its sync stamp, so the next freshness check rebuilds the set. */
void UserDBMarkStale(ZEPAUSERDB *pDb);

/* The names of the name index of the kinds asked for (USER_ENUM_LOCAL, USER_ENUM_DOMAIN)
 * pushed in index order under the read frame: their count, or -1. ZEPAUserEnum adds the
 * domain users the shares name first; the lists of those go through here, never back
 * through ZEPAUserEnum. */
int32_t UserEnumIndex(MOLBSZLIST **ppList, int32_t kinds);

#endif
