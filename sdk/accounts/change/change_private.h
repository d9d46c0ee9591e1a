/* Private to the changes that reach several account families. */
#ifndef ZEPA_CHANGE_PRIVATE_H
#define ZEPA_CHANGE_PRIVATE_H

#include <functional>
#include <string>
#include <vector>

#include "holders.h"
#include "zepa_share_db.h"

/* A rename or delete carried into the user lists of every share: the walk collects the
 * shares to change first (the btree is not written under a running cursor), then each is
 * written as its whole record with only its lists replaced, so no field of the record is
 * lost on the way. Failures leave the step and the share for the caller's own message. */
class ShareListRewrite {
public:
	/* One list: 1 changed (out holds the new text), 0 unchanged, -1 to end the walk. */
	using Edit = std::function<int(char *szList, std::string &out)>;
	enum Step { kNone, kWalk, kEdit, kSet, kDump };

	explicit ShareListRewrite(const char *szSource) : source_(szSource) {}
	/* Walks the whole index from its first share; 0, or -1 with failed set. */
	int Collect(ZEPASHAREDB *pDb, const Edit &edit);
	bool Empty() const { return shares_.empty(); }
	/* Stores the collected shares, then dumps smb.conf once if the index held any share. */
	int Write(ZEPASHAREDB *pDb);

	Step failed = kNone;
	std::string failedShare;

private:
	struct Changed {
		molb::HeldPtr<ZEPASHARE, ZEPAShareFree> share;
		std::string lists[3];
	};
	const char *source_;
	std::vector<Changed> shares_;
	bool walked_ = false;
};

#endif
