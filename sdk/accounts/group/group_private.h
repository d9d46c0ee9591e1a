/* Private to the group family: holders for the base library's blocks, the upper-case
 * key of a name and the reading of a gid field. */
#ifndef ZEPA_GROUP_PRIVATE_H
#define ZEPA_GROUP_PRIVATE_H

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stdio.h>

#include <memory>

#include "account_txn.h"
#include "bdb_private.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "holders.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "molb_unicode.h"
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"
#include "zepa_user_list.h"

namespace zepa_group {

using CharPtr = molb::MallocPtr<char>;
using GroupDbPtr = molb::HeldPtr<ZEPAGROUPDB, ZEPAGroupDBClose>;
using GroupPtr = molb::HeldPtr<ZEPAGROUP, ZEPAGroupFree>;
using HashPtr = molb::HeldPtr<MOLBSZHASH, MOLBSzHashFree>;
using ListPtr = molb::HeldPtr<MOLBSZLIST, MOLBSzListFree>;

/* A string list of the given size; empty with MOLB_ERR_NO_MEMORY when memory is short. */
static inline ListPtr NewList(int32_t cb = 512)
{
	ListPtr list(PslMOLBSzListAlloc(cb));
	if (!list)
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
	return list;
}

/* The upper-case key of a name into buf (cb bytes with the NUL); its length, or -1:
 * the code of the upper-casing, or MOLB_ERR_GROUP_NAME when the key does not fit. */
static inline int32_t UpperKey(const char *szName, char *buf, int32_t cb)
{
	int32_t n = MOLBUnicodeUTF8StrUpper(szName, buf, cb);
	if (n < 0)
		return -1;
	if (n >= cb) {
		buf[0] = '\0';
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NAME);
		return -1;
	}
	return n;
}

/* A gid field as the same number on every build: decimal text read as far as it goes
 * (none: 0), taken modulo 2^32 within the unsigned range, clamped beyond it. */
inline int32_t ParseGid(const char *sz)
{
	errno = 0;
	long long v = strtoll(sz, nullptr, 10);
	if (v > (long long)UINT32_MAX)
		return INT32_MAX;
	if (v < (long long)INT32_MIN)
		return INT32_MIN;
	return (int32_t)(uint32_t)(uint64_t)v;
}

/* A record buffer of the index wrapper, freed with it. */
struct BDbBuffer {
	void *p = nullptr;
	int cb = 0;
	BDbBuffer() = default;
	~BDbBuffer() { ZEPABDbFree(p); }
	BDbBuffer(const BDbBuffer &) = delete;
	BDbBuffer &operator=(const BDbBuffer &) = delete;
	/* The record as a C string: NULL unless it ends with its NUL, as text records do. */
	const char *Text() const
	{
		const char *c = static_cast<const char *>(p);
		return c && cb > 0 && c[cb - 1] == '\0' ? c : nullptr;
	}
};

/* The three index files of a base path, in the family's order. */
struct GroupDbFiles {
	char name[4096], id[4096], desc[4096];
	BDBSETFILE set[3];
	bool ok;
	explicit GroupDbFiles(const char *szBase)
	{
		ok = snprintf(name, sizeof name, "%s%s", szBase, ".name.0844") < (int)sizeof name &&
		     snprintf(id, sizeof id, "%s%s", szBase, ".id.0844") < (int)sizeof id &&
		     snprintf(desc, sizeof desc, "%s%s", szBase, ".desc.0844") < (int)sizeof desc;
		/* no password material: readable by all, writable by root alone */
		set[0] = {name, 0, 0644};
		set[1] = {id, 1, 0644};
		set[2] = {desc, 0, 0644};
	}
};

/* Builds the three index files under base + ".tmp" and moves them to base, the name
 * index last: 0 built, 1 another process's build of them has just ended, -1 with the
 * code set (BDbSetBuild). */
int GroupDbBuildSet(const char *szBase);

using zepa_accounts::AccountLock;

/* True for a text that would break a line of the group files. */
using molb::HasLineBreak;

} // namespace zepa_group

#endif
