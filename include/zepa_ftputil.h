/* The FTP chroot user list "/usr/zepa/etc/ftpchroot.conf": one user name per line, for
 * the users whom the FTP service keeps inside their chroot. Names compare ignoring case;
 * lines that begin with '#' or are empty carry no name and are not kept by a rewrite.
 * The list is one of the account files: a change of the accounts cut off by a kill is
 * finished first, and the list is read under the shared and written under the exclusive
 * account locks (MOLB_ERR_LOCK when they cannot be had within 5 seconds). */
#ifndef ZEPA_FTPUTIL_H
#define ZEPA_FTPUTIL_H

#include "molb_list.h"

#define ZEPA_FTP_CHROOT_FILE "/usr/zepa/etc/ftpchroot.conf"

#ifdef __cplusplus
extern "C" {
#endif

/* Pushes the names of the file onto *ppList (which may move) and returns its item count
 * afterwards; 0 when the file does not exist; -1 (logged; MOLB_ERR_READ for a read that stops
 * early, else no code) on failure. */
int ZEPAFTPEnumChrootUser(MOLBSZLIST **ppList);
/* Appends the names of pList that the file does not hold yet, in list order, in one
 * rewrite; a missing file is created. On success the names the file held already are
 * removed from pList, which then holds exactly the names appended. 0, or -1 with the
 * error state set (MOLB_ERR_BAD_PARAM for an empty name, a name with a line break or one that
 * begins with '#'), the file and the list as they were. */
int ZEPAFTPAddChrootUser(MOLBSZLIST *pList);
/* Removes every line of a name that pList holds, in one rewrite; a missing file is
 * success. 0, or -1 with the file as it was. */
int ZEPAFTPDeleteChrootUser(MOLBSZLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
