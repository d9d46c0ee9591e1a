/*
 * Records and later compares, for each account file, whether it exists and its device and inode
 * via lstat, so a rename over a file shows as Moved.
 */
#include <sys/stat.h>

#include "account_txn.h"

namespace zepa_accounts {

void AccountFilesMark::Take()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	for (int i = 0; i < set.count; i++) {
		struct stat st;
		ids_[i].exists = lstat(set.ppszFiles[i], &st) == 0;
		ids_[i].dev = ids_[i].exists ? st.st_dev : 0;
		ids_[i].ino = ids_[i].exists ? st.st_ino : 0;
	}
}

bool AccountFilesMark::Moved() const
{
	const molb::FileTxnSet &set = AccountTxnSet();
	for (int i = 0; i < set.count; i++) {
		struct stat st;
		const bool exists = lstat(set.ppszFiles[i], &st) == 0;
		// A file that appeared or vanished also counts as moved; a rewrite in place keeps its
		// inode and does not.
		if (exists != ids_[i].exists || (exists && (st.st_dev != ids_[i].dev || st.st_ino != ids_[i].ino)))
			return true;
	}
	return false;
}

} // namespace zepa_accounts
