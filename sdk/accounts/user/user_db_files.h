/* Private helpers of the user family's build, dump and reads: the text files and index
 * files by name, records read into owned buffers, name keys, and the read open that
 * opens only the index files a read needs. */
#ifndef ZEPA_USER_DB_FILES_H
#define ZEPA_USER_DB_FILES_H

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <string_view>

#include "file_lock_held.h"
#include "user_private.h"
#include "zepa_bdb.h"
#include "zepa_user_db.h"

namespace zepa_user {

inline constexpr const char kPasswd[] = ZEPA_PASSWD_FILE;
inline constexpr const char kShadow[] = ZEPA_SHADOW_FILE;
inline constexpr const char kMisc[] = ZEPA_USER_CONF_FILE;
inline constexpr const char kSmbPasswd[] = ZEPA_SMBPASSWD_FILE;
inline constexpr const char kDomainUser[] = "/usr/zepa/etc/private/domain_user";
inline constexpr const char kDbBase[] = "/tmp/.db.user";
inline constexpr const char kDbTmpBase[] = "/tmp/.db.user.tmp";
inline constexpr int kNameKeySize = 492;

/* The five index files in the order of the freshness check; text is the file each one
 * mirrors (the uid index follows /etc/passwd with the name file). */
enum DbFile { kDbName, kDbMisc, kDbShadow, kDbSmb, kDbUid, kDbFileCount };
struct DbFileInfo {
	const char *suffix;
	const char *text;
	int dup;
};
inline constexpr DbFileInfo kDbFiles[kDbFileCount] = {
	{".name.0844", kPasswd, 0},
	{".misc.0844", kMisc, 0},
	{".shadow.0844", kShadow, 0},
	{".smb.0844", kSmbPasswd, 0},
	{".uid.0844", kPasswd, 1},
};

inline ZEPABDB *&Member(ZEPAUSERDB *pDb, DbFile file)
{
	return *UserDBSlot(pDb, file);
}

/* A record copied out of an index file, freed with the wrapper's free call. */
class Record {
public:
	Record() = default;
	~Record() { ZEPABDbFree(data_); }
	Record(const Record &) = delete;
	Record &operator=(const Record &) = delete;
	void **Data() { return reinterpret_cast<void **>(&data_); }
	int32_t *Size() { return &size_; }
	/* The record as text: up to its NUL, never past its length. */
	std::string_view Text() const { return UserRecordText(data_, size_); }
	const char *Bytes() const { return data_; }
	int32_t Length() const { return size_; }

private:
	char *data_ = nullptr;
	int32_t size_ = 0;
};

inline int32_t Get(ZEPABDB *pFile, const char *key, int32_t cbKey, Record &out)
{
	return ZEPABDbGet(pFile, key, cbKey, out.Data(), out.Size());
}

inline int32_t Step(ZEPABDB *pFile, Record &key, Record &data)
{
	return ZEPABDbCursorGet(pFile, 1, key.Data(), key.Size(), data.Data(), data.Size());
}

/* Every record of an index in key order into key and data; visit() returns 0 to go on,
 * -1 to stop with a failure. 0 at the end; -1 on a visit's failure or a failed step
 * (MOLB_ERR_USER_ENUM). */
template <class Visit>
int32_t WalkRecords(ZEPABDB *pFile, Record &key, Record &data, Visit visit)
{
	if (ZEPABDbCursorSetType(pFile, BDB_CURSOR_FIRST) != 0)
		return -1;
	for (bool first = true;; first = false) {
		if (!first && ZEPABDbCursorSetType(pFile, BDB_CURSOR_NEXT) != 0)
			return -1;
		if (Step(pFile, key, data) != 0) {
			if (MOLBErrorGet() == MOLB_ERR_DB_END)
				return 0;
			MOLB_SET_ERROR(MOLB_ERR_USER_ENUM);
			return -1;
		}
		if (visit() != 0)
			return -1;
	}
}

/* Runs a body that works with C++ strings: no memory for them is the caller's MOLB_ERR_NO_MEMORY,
 * never an exception out of the library. */
template <class Body>
int32_t NoThrow(Body body)
{
	try {
		return body();
	} catch (const std::bad_alloc &) {
		MOLBErrorSetEx(MOLB_ERR_NO_MEMORY, MOLB_SOURCE, __LINE__);
		return -1;
	}
}

/* UserAtoi of a field that runs to its NUL. */
inline int32_t Atoi32(const char *sz)
{
	return UserAtoi(sz);
}

/* The name upper-cased with its NUL into key (492 bytes): its length with the NUL, 0
 * (no code) when the upper-cased name does not fit, -1 with the code of the failure. */
int32_t UserNameKey(const char *szName, char *szKey);

/* The key of a name to look up, as UserNameKey forms it: its length with the NUL, or -1
 * with the code set. A key that cannot be formed is logged, one that does not fit names
 * no user (MOLB_ERR_USER_NOT_FOUND); both are reported as the caller's, at its line. */
int32_t UserLookupKey(const char *szName, char *szKey, const char *szSource, int line);

/* A line of a text file as stored: up to its first newline (or NUL). */
inline std::string_view UserLineText(std::string_view line)
{
	size_t nl = line.find('\n');
	return nl == std::string_view::npos ? line : line.substr(0, nl);
}

/* Upper-cased key of a line's first field for the build; 0 skips the line (a name no key
 * can hold, logged), -1 fails the step (no memory, or ICU itself failing). */
int32_t UserDBLineKey(std::string_view field, char *szKey, const char *szPath,
                      std::string_view line);

/* Whether an index file may be trusted at all: a regular file of this user, not writable
 * by others (a file planted in /tmp is not ours). Fills st. */
bool UserDbFileIsSafe(const char *szPath, struct stat &st);

/* Index files a read needs (bits of 1 << DbFile). */
inline constexpr unsigned kReadName = 1u << kDbName;
inline constexpr unsigned kReadMisc = 1u << kDbMisc;
inline constexpr unsigned kReadShadow = 1u << kDbShadow;
inline constexpr unsigned kReadSmb = 1u << kDbSmb;
inline constexpr unsigned kReadUid = 1u << kDbUid;

/* The read frame of the user operations: shared "lock_pw", the database, and the
 * release, whose failure fails the read. */
class ReadFrame {
public:
	ReadFrame() = default;
	~ReadFrame();
	ReadFrame(const ReadFrame &) = delete;
	ReadFrame &operator=(const ReadFrame &) = delete;
	/* 0, or -1 with MOLB_ERR_LOCK (lock) or MOLB_ERR_OPEN (database). */
	int32_t Open(unsigned files);
	ZEPAUSERDB *Db() const { return db_; }
	/* Closes and unlocks; -1 with MOLB_ERR_UNLOCK when the lock cannot be released. */
	int32_t Close();
	/* The user of a name key read (none when szKey is NULL: the caller has set the code),
	 * then the close: 0 with *ppUser set, or -1 and nothing given back. */
	int32_t GetUserAndClose(const char *szKey, ZEPAUSER **ppUser);

private:
	ZEPAUSERDB *db_ = nullptr;
	bool shared_ = false;
	molb::FileLockHeld lock_;
};

} // namespace zepa_user

#endif
