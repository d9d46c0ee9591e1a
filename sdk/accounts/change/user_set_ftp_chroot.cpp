/*
 * Moves renamed users in the FTP chroot list to their new names. The current list is read into a
 * case-insensitive sorted list. For each item marked done whose old name differs from its new one
 * and is on that list, the old name and the new name are pushed into two parallel lists. All old
 * names are then deleted in one call and all new names added in another. New users, unchanged
 * names and items not marked done are skipped.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "holders.h"
#include "molb_list.h"
#include "user_set_private.h"
#include "zepa_ftputil.h"

namespace {

using List = molb::Held<MOLBSZLIST, MOLBSzListFree>;

} // namespace

int UserSetFtpChroot(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone, int count)
{
	List removed{PslMOLBSzListAlloc(1024)}, added{PslMOLBSzListAlloc(1024)},
		chroot{PslMOLBSzListAlloc(1024)};
	if (!removed.p || !added.p || !chroot.p) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY, "%s:%d Failed to malloc list.");
	}
	chroot.p->sortMode = MOLB_SZLIST_SORTED_NOCASE;
	if (ZEPAFTPEnumChrootUser(&chroot.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPEnumChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	for (int i = 0; i < count; i++) {
		// The match against the chroot list ignores case, but the rename test does not, so "Bob"
		// to "bob" is moved too.
		if (!pDone[i] || !ppszOld[i] || strcmp(ppszOld[i], ppUser[i]->szName) == 0 ||
		    MOLBSzListCaseFind(chroot.p, ppszOld[i]) < 0)
			continue;
		if (MOLBSzListPush(&removed.p, ppszOld[i]) < 0 ||
		    MOLBSzListPush(&added.p, ppUser[i]->szName) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBSzListPush failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	// When no renamed user was on the list, nothing is deleted or added.
	if (removed.p->cItems == 0 || added.p->cItems == 0)
		return 0;
	if (ZEPAFTPDeleteChrootUser(removed.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPDeleteChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (ZEPAFTPAddChrootUser(added.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPAddChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 0;
}
