/* Holders shared by the account families: the base library's blocks and the families'
 * records and open indexes, each released by its own free or close call. */
#ifndef ZEPA_ACCOUNTS_HOLDERS_H
#define ZEPA_ACCOUNTS_HOLDERS_H

#include <stdlib.h>

#include <memory>

#include "holders.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user_db.h"

namespace zepa_accounts {

struct ListFree {
	void operator()(MOLBSZLIST *p) const { MOLBSzListFree(p); }
};
using ListPtr = std::unique_ptr<MOLBSZLIST, ListFree>;

struct HashFree {
	void operator()(MOLBSZHASH *p) const { MOLBSzHashFree(p); }
};
using HashPtr = std::unique_ptr<MOLBSZHASH, HashFree>;

using CharPtr = molb::MallocPtr<char>;

struct GroupFree {
	void operator()(ZEPAGROUP *p) const { ZEPAGroupFree(p); }
};
using GroupPtr = std::unique_ptr<ZEPAGROUP, GroupFree>;

struct GroupDbClose {
	void operator()(ZEPAGROUPDB *p) const { ZEPAGroupDBClose(p); }
};
using GroupDbPtr = std::unique_ptr<ZEPAGROUPDB, GroupDbClose>;

struct ShareFree {
	void operator()(ZEPASHARE *p) const { ZEPAShareFree(p); }
};
using SharePtr = std::unique_ptr<ZEPASHARE, ShareFree>;

struct ShareDbClose {
	void operator()(ZEPASHAREDB *p) const { ZEPAShareDBClose(p); }
};
using ShareDbPtr = std::unique_ptr<ZEPASHAREDB, ShareDbClose>;

struct UserDbClose {
	void operator()(ZEPAUSERDB *p) const { ZEPAUserDBClose(p); }
};
using UserDbPtr = std::unique_ptr<ZEPAUSERDB, UserDbClose>;

/* A set of names whose block the base's calls may move (they take the pointer's address):
 * p stays a plain member, freed with the holder; NULL when memory was short. */
struct NameSet {
	MOLBSZHASH *p = MOLBSzHashAlloc(512);
	NameSet() = default;
	NameSet(const NameSet &) = delete;
	NameSet &operator=(const NameSet &) = delete;
	~NameSet() { MOLBSzHashFree(p); }
};

} // namespace zepa_accounts

#endif
