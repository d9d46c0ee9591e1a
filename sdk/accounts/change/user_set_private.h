/* Private to the user changes: the steps of one transaction. */
#ifndef ZEPA_USER_SET_PRIVATE_H
#define ZEPA_USER_SET_PRIVATE_H

#include "molb_hash.h"
#include "zepa_user_db.h"

/* Room for a stored name: upper-casing may shorten it, so more than a key. */
constexpr int kStoredNameSize = 1024;

/* One created or modified user stored in the index; 0, or -1 with the error code. */
int UserSetNew(ZEPAUSERDB *pDb, ZEPAUSER *pUser);
/* szStoredOld (kStoredNameSize bytes) gets the old name as the index spells it. */
int UserSetUpdate(ZEPAUSERDB *pDb, MOLBSZHASH **ppMap, const char *szOldName, ZEPAUSER *pUser,
                  char *szStoredOld);
/* The AFP guest login follows the password of "guest". */
int SDKISetGuestAfpd(const ZEPAUSER *pUser);
/* The rsync server account and its mail-group membership follow the user. */
int NetBackupAuthUserSet(const char *szOldName, const ZEPAUSER *pUser);
/* Home folders of the changed users: made, or moved after a rename; with fBack a move is
 * taken back (a change that could not be committed). A folder that is there already is
 * taken as it is, and a move whose folder has moved already does nothing. */
void UserSetHomes(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone, int count,
                  bool fBack);
/* The FTP chroot list follows renames; 0, or -1. */
int UserSetFtpChroot(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone, int count);

#endif
