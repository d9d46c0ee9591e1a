/*
 * Makes home folders under the "homes" share for new users and renames the folders of renamed
 * users. With fBack set, the renames run the other way and new folders are left alone. A new
 * folder's owner is set through a descriptor opened without following links. Failures are logged,
 * not returned. A mkdir error other than EEXIST stops the whole pass, and without a "homes" share
 * nothing is done.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "holders.h"
#include "user_set_private.h"
#include "zepa_share.h"

namespace {

using Share = molb::Held<ZEPASHARE, ZEPAShareFree>;

/* The folder itself, never what a link planted in its place points to. */
bool GiveFolder(const char *szPath, const ZEPAUSER *pUser)
{
	int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fchown(fd, pUser->uid, pUser->gid) == 0;
	close(fd);
	return ok;
}

} // namespace

void UserSetHomes(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone, int count,
                  bool fBack)
{
	Share homes;
	if (ZEPAShareGet("homes", &homes.p) < 0 || !homes.p)
		return;
	for (int i = 0; i < count; i++) {
		if (!pDone[i])
			continue;
		const ZEPAUSER *user = ppUser[i];
		char szNew[524];
		// snprintf cuts a path at 523 characters rather than overflowing.
		snprintf(szNew, sizeof szNew, "%s/%s", homes.p->szPath, user->szName);
		if (!ppszOld[i]) {
			if (fBack)
				continue;
			if (mkdir(szNew, 0755) != 0 && errno != EEXIST) {
				syslog(LOG_ERR, "%s:%d mkdir user home folder failed. errno:%d, message:%m",
				       MOLB_SOURCE, __LINE__, errno);
				return;
			}
			if (!GiveFolder(szNew, user))
				syslog(LOG_ERR, "%s:%d chown user home folder failed.", MOLB_SOURCE, __LINE__);
		} else if (strcmp(ppszOld[i], user->szName) != 0) {
			char szOld[524];
			snprintf(szOld, sizeof szOld, "%s/%s", homes.p->szPath, ppszOld[i]);
			const char *from = fBack ? szNew : szOld, *to = fBack ? szOld : szNew;
			struct stat st;
			// A missing source is skipped, so a move that already happened, or was already taken
			// back, does nothing.
			if (lstat(from, &st) != 0)
				continue;
			/* the names go to the kernel as they are: no shell ever reads them */
			if (rename(from, to) != 0)
				syslog(LOG_ERR, "%s:%d cmd failed:rename %s %s.", MOLB_SOURCE, __LINE__, from, to);
		}
	}
}
