/* Accounts of the rsync server: the "auth users" line of "/etc/rsyncd.conf" and the
 * "name:secret" lines of "/etc/rsyncd.secrets". Only "root", "admin" (written as
 * "root") and "rsync" take part. No function here sets an error code of its own:
 * failures show in the result and in syslog. */
#ifndef ZEPA_NETBKP_H
#define ZEPA_NETBKP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The rsync server's accounts. */
#define ZEPA_RSYNCD_CONF_FILE    "/etc/rsyncd.conf"
#define ZEPA_RSYNCD_SECRETS_FILE "/etc/rsyncd.secrets"
/* The daemon's start script, run with "stop" and "start". */
#define ZEPA_RSYNCD_SCRIPT       "/usr/zepa/etc/rc.d/S84rsyncd.sh"

#define ZEPA_NETBKP_ADD    1
#define ZEPA_NETBKP_MODIFY 2 /* rename, or a new secret */
#define ZEPA_NETBKP_DELETE 3

/* crypt() of the password in its traditional DES form (13 characters) into szBuf;
 * 0, or -1 when crypt() fails or the hash does not fit cbBuf with its NUL. */
int ZEPANetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf);
/* The stored secret of the account ("admin" reads the line of "root"); 0, or -1 when
 * there is none, it is empty or it does not fit cbBuf with its NUL. */
int ZEPANetBackupGetServerPasswd(const char *szName, char *szBuf, int cbBuf);
/* 1 for "root", "admin" or "rsync" in any letter case, else 0 (also for NULL). */
int ZEPANetBackupIsRsyncUser(const char *szName);
/* Adds (NULL, new, secret, 1), renames or changes (old, new, secret, 2) or deletes
 * (old, NULL, NULL, 3) an account with the daemon stopped, and starts the daemon again
 * whatever the outcome, also when the caller is killed meanwhile (a child process of
 * the change starts it; when both are killed, the next account operation does). The two files change as one under the "lock_rsync" lock
 * (taken after the account locks of a user change, whose change it then joins): a
 * change cut off is rolled back before the daemon starts again. Names of more than 14 characters or holding a character the
 * daemon reads as a separator or a pattern, an empty secret or one with a line break,
 * and a change whose line would not fit, are refused with both files unchanged. 0, or
 * -1. */
int ZEPANetBackupSetServerPasswd(const char *szOldName, const char *szNewName,
                                 const char *szSecret, int op);

/* The steps of the change, for the daemon already stopped and the names checked. */
/* The "auth users" line for the operation; a list left without names holds "nobody",
 * who has no secret, so that the module never turns anonymous. 0, or -1. */
int NetBackupSetAuthUser(const char *szOldName, const char *szNewName, int op);
/* Writes "new:secret" in place of the first line of the old or the new name (other
 * lines of either go), or appends it; a missing file is created. The file is left
 * mode 0640, owner 0, group 25, and is never more open than that while it is written.
 * 0, or -1. */
int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName,
                              const char *szSecret);
/* Removes every line of the account; 0 also when it has none or the file is missing. */
int NetBackupDelSecret(const char *szName);

#ifdef __cplusplus
}
#endif

#endif
