/* The user family's helpers that several of its functions (and the changes above it)
 * share. Each keeps the name its messages and error state have always reported
 * (MOLB_SOURCE per section). */
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "account_txn.h"
#include "error_state.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "user_db_files.h"
#include "user_private.h"

// Each files[i] holds paths[i].c_str(), so it stays valid only while this object lives and is not
// moved. Only the uid file gets the dup flag, and the table must stay in UserDBSlot's order.
UserDBFiles::UserDBFiles(const char *szBase)
{
	static const struct {
		const char *suffix;
		int fDup;
		mode_t mode;
	} kFiles[USER_DB_FILE_COUNT] = {
		{ZEPA_USER_DB_SUFFIX_NAME, 0, 0644},   {ZEPA_USER_DB_SUFFIX_MISC, 0, 0644},
		{ZEPA_USER_DB_SUFFIX_SHADOW, 0, 0600}, {ZEPA_USER_DB_SUFFIX_SMB, 0, 0600},
		{ZEPA_USER_DB_SUFFIX_UID, 1, 0644},
	};
	for (int i = 0; i < USER_DB_FILE_COUNT; i++) {
		paths[i] = std::string(szBase) + kFiles[i].suffix;
		files[i] = {paths[i].c_str(), kFiles[i].fDup, kFiles[i].mode};
	}
}

ZEPABDB **UserDBSlot(ZEPAUSERDB *pDb, int index)
{
	switch (index) {
	case 0:
		return &pDb->pPWDName;
	case 1:
		return &pDb->pPWDZepaser;
	case 2:
		return &pDb->pPWDShadow;
	case 3:
		return &pDb->pPWDSMB;
	default:
		return &pDb->pPWDUID;
	}
}

// The index is closed before the locks are let go; a failure to release them sets the error but is
// not returned.
UserChangeHold::~UserChangeHold()
{
	CloseDb();
	ReleaseLocks();
}

// lock_ adopts the locks only after AccountTxnLock succeeds, so a failed Lock leaves lock_ as it
// was.
int UserChangeHold::Lock(int locks)
{
	if (zepa_accounts::AccountTxnLock(locks | MOLB_LOCK_EX) < 0)
		return -1;
	lock_.Adopt(locks);
	return 0;
}

// db is set to null so that a later call, or the destructor, does not close it twice.
void UserChangeHold::CloseDb()
{
	if (db)
		ZEPAUserDBClose(db);
	db = nullptr;
}

int UserChangeHold::ReleaseLocks()
{
	if (lock_.Release() < 0) {
		MOLBErrorSetEx(MOLB_ERR_UNLOCK, source_, __LINE__);
		return -1;
	}
	return 0;
}

// A failing file does not stop the loop, so every open file gets its sync.
int UserDBSync(ZEPAUSERDB *pDb)
{
	int rc = 0;
	for (int i = 0; i < USER_DB_FILE_COUNT; i++) {
		ZEPABDB *db = *UserDBSlot(pDb, i);
		if (db && BDbSync(db) < 0)
			rc = -1;
	}
	return rc;
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_mark_stale"

// The name file is synced only when deleting the stamp succeeded; the log line is written either
// way.
void UserDBMarkStale(ZEPAUSERDB *pDb)
{
	MOLBErrorKept kept;
	if (pDb->pPWDName &&
	    ZEPABDbDelete(pDb->pPWDName, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN) == 0)
		BDbSync(pDb->pPWDName);
	syslog(LOG_ERR, "%s:%d user index left unstamped after a failed write", MOLB_SOURCE,
	       __LINE__);
}

#pragma pop_macro("MOLB_SOURCE")

// For example, "bob\0x" with cbData 5 gives "bob"; a null pointer or a cbData of 0 or below gives
// an empty view.
std::string_view UserRecordText(const void *pData, int cbData)
{
	if (!pData || cbData <= 0)
		return {};
	const char *text = static_cast<const char *>(pData);
	const void *nul = memchr(text, '\0', cbData);
	return std::string_view(text, nul ? static_cast<const char *>(nul) - text : cbData);
}

// For example, " -12x" gives -12, "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
int UserAtoi(std::string_view text)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
		i++;
	bool negative = false;
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		negative = text[i++] == '-';
	long long value = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
		value = value * 10 + (text[i] - '0');
		// Capping at INT_MAX + 1 keeps the long long from overflowing and still lets "-2147483648"
		// come out exactly as INT_MIN.
		if (value > static_cast<long long>(INT_MAX) + 1)
			value = static_cast<long long>(INT_MAX) + 1;
	}
	if (negative)
		value = -value;
	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return static_cast<int>(value);
}

bool UserFieldIsClean(const char *szText, bool fColonAllowed)
{
	if (!szText)
		return true;
	return !strpbrk(szText, fColonAllowed ? "\n\r" : "\n\r:");
}

// For example, "a::b" with cMax 2 stores "a" and "" and returns 3; an empty line returns 1 with
// one empty field.
int UserSplitColon(std::string_view line, std::string_view *pFields, int cMax)
{
	int count = 0;
	for (;;) {
		size_t colon = line.find(':');
		if (count < cMax)
			pFields[count] = line.substr(0, colon);
		count++;
		if (colon == std::string_view::npos)
			return count;
		line.remove_prefix(colon + 1);
	}
}

bool UserPasswdFields(std::string_view line, std::string_view (&fields)[7])
{
	int colons = 0;
	for (; colons < 6; colons++) {
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			break;
		fields[colons] = line.substr(0, colon);
		line.remove_prefix(colon + 1);
	}
	fields[colons] = line;
	for (int i = colons + 1; i < 7; i++)
		fields[i] = std::string_view();
	return colons >= 3;
}

// The size check makes the name before the tail at least one byte long.
std::string_view UserDomainLineName(std::string_view line)
{
	constexpr std::string_view kTail = ":x:-1:-1:::";
	if (line.size() <= kTail.size() || line.substr(line.size() - kTail.size()) != kTail)
		return {};
	std::string_view name = line.substr(0, line.size() - kTail.size());
	return name.find('\\') == std::string_view::npos ? std::string_view() : name;
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_unpack"

// A record pointer with a zero size is refused, and *pcbRecord is read only once pcbRecord is
// known to be non-null.
bool UserDBUnpackArgsOk(const char *szLine, const void *ppRecord, const int *pcbRecord,
                        const void *pRecord)
{
	if (!szLine || !ppRecord || !pcbRecord || (pRecord && *pcbRecord == 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return false;
	}
	return true;
}

// The size is cbHeader plus each string and its NUL; for example, a 16-byte header with "bob" and
// "x" needs 16 + 4 + 2 = 22 bytes.
int UserDBUnpackFill(size_t cbHeader, const std::string_view *strings, int n, void **ppBuf,
                     int *pcbRecord, char **pCopies)
{
	size_t cbNeed = cbHeader;
	for (int i = 0; i < n; i++)
		cbNeed += strings[i].size() + 1;
	if (cbNeed > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	void *buf = *ppBuf;
	if (ZEPACheckAndRealloc(&buf, pcbRecord, static_cast<int32_t>(cbNeed)) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc() failed! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		*ppBuf = buf;
		return -1;
	}
	// The zero-fill over all *pcbRecord bytes supplies each copy's NUL terminator.
	memset(buf, 0, *pcbRecord);
	char *p = static_cast<char *>(buf) + cbHeader;
	for (int i = 0; i < n; i++) {
		memcpy(p, strings[i].data(), strings[i].size());
		pCopies[i] = p;
		p += strings[i].size() + 1;
	}
	*ppBuf = buf;
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

namespace zepa_user {

// A result at or beyond kNameKeySize means the key did not fit, so the key is emptied and 0 is
// returned.
int32_t UserNameKey(const char *szName, char *szKey)
{
	int32_t cb = MOLBUnicodeUTF8StrUpper(szName, szKey, kNameKeySize);
	if (cb < 0)
		return -1;
	if (cb >= kNameKeySize) {
		szKey[0] = '\0';
		return 0;
	}
	return cb + 1;
}

// Returns the key size for a lookup. A conversion failure is logged under szSource and line, and a
// name too long for any key becomes MOLB_ERR_USER_NOT_FOUND.
int32_t UserLookupKey(const char *szName, char *szKey, const char *szSource, int line)
{
	int32_t cbKey = UserNameKey(szName, szKey);
	if (cbKey < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s", szSource, line, szName);
		return -1;
	}
	if (cbKey == 0) {
		/* no user's key is that long */
		MOLBErrorSetEx(MOLB_ERR_USER_NOT_FOUND, szSource, line);
		return -1;
	}
	return cbKey;
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_build"

// Returns the key size for a name field read from szPath. Only an out-of-memory conversion failure
// gives -1; any other failure, including a name that is too long, logs the whole line and gives 0.
int32_t UserDBLineKey(std::string_view field, char *szKey, const char *szPath,
                      std::string_view line)
{
	std::string name(field);
	int32_t cb = UserNameKey(name.c_str(), szKey);
	if (cb > 0)
		return cb;
	if (cb < 0 && MOLBError == MOLB_ERR_NO_MEMORY)
		return -1;
	syslog(LOG_ERR, "%s:%d %s format error, user name = %.*s", MOLB_SOURCE, __LINE__, szPath,
	       static_cast<int>(line.size()), line.data());
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

// True only for a regular file owned by the effective uid and not writable by group or others.
// lstat does not follow a symlink, so a link fails the regular-file test.
bool UserDbFileIsSafe(const char *szPath, struct stat &st)
{
	if (lstat(szPath, &st) != 0)
		return false;
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace zepa_user
