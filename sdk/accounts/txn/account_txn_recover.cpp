#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "account_txn.h"
#include "file_rewrite.h"
#include "molb_file.h"

namespace zepa_accounts {

namespace {

/* The fixed names under which the writers of the account files stage a new copy. */
const char *const kFixedTemporaries[] = {"/etc/passwd.tmp",
                                         "/etc/shadow.tmp",
                                         "/etc/zepauser.conf.tmp",
                                         "/usr/zepa/etc/private/smbpasswd.tmp",
                                         "/etc/group_tmp",
                                         "/etc/group_desc.tmp",
                                         "/usr/zepa/etc/smb.conf.tmp",
                                         "/usr/zepa/etc/afpd.conf.tmp",
                                         "/etc/rsyncd.secrets.tmp"};

/* What a change cut off left half written beside the files (password hashes among it);
 * under the exclusive locks no writer of them is alive. Only a regular file with one link,
 * root's or ours, that no live rewrite holds goes: a link is never followed. */
void RemoveTemporaries(const molb::FileTxnSet &set)
{
	for (const char *path : kFixedTemporaries) {
		std::string dir, name;
		molb::SplitPath(path, dir, name);
		int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd < 0)
			continue;
		molb::RemoveIfStale(dfd, name.c_str(), 0);
		close(dfd);
	}
	for (int i = 0; i < set.count; i++)
		molb::RemoveStaleTemporaries(set.ppszFiles[i], 0);
}

} // namespace

int AccountTxnRecover()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	if (molb::FileTxnActive() || !molb::FileTxnPending(set))
		return 0;
	/* a writer that is alive holds these locks: it is waited for, and leaves no record */
	if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		return -1;
	}
	const int rc = molb::FileTxnRecover(set);
	const int32_t code = MOLBErrorGet();
	if (rc > 0)
		RemoveTemporaries(set);
	if (MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	MOLBErrorSet(code);
	return rc < 0 ? -1 : 0;
}

} // namespace zepa_accounts
