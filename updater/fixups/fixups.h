/* Repairs that the update makes before it touches the flash: settings that older
 * builds left in a form the new build cannot use. Each runs when the analysis asked
 * for it; only the first two report failure, the others log to syslog and go on. */
#ifndef ZEPA_UPDATER_FIXUPS_H
#define ZEPA_UPDATER_FIXUPS_H

#define SZK_FTP_LOW_PORT "ftplowport"
#define SZK_FTP_HIGH_PORT "ftphighport"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int RecoverFISDirTable_Q7X_V284(void);
int UpdateFTPPassivePortRange(void);
void UpdateCodepage(const char *szKey);
void UpdateRsyncdConf(void);
void CheckAndUpdateRsyncdSecrets(void);
void CheckAndUpdateSmmspGroup(void);

/* The files the fix-ups change, kept beside the flash backup before the first of them
 * (0, or -1 logged: then no fix-up may run), put back when the flash write fails and is
 * rolled back, or by the next run after one cut off before its configuration phase (0
 * when there was nothing to put back or all is back and the copies are gone; -1 logged,
 * the copies kept), and dropped once the configuration phase begins to build on them or
 * the update stops otherwise. */
int UPDTKeepFixupFiles(void);
void UPDTDiscardFixupFiles(void);
/* A copy goes back only over what the fix-ups left (the record says what each rename
 * left and which modes a step set); a file changed since loses the fix-ups' own edits and
 * keeps the change where the two can be told apart (the device settings, the crontab, the
 * backup sets), and otherwise stays as it is with its step's files, logged. The files
 * that could not be put back are named in szLeft (", " between them). */
int UPDTRestoreFixupFiles(char *szLeft, size_t cbLeft);
/* Records, before a step sets it, the mode and owner (-1: the file's own) the file is
 * to get with the bytes it has: 0, or -1 logged (the step must then not run). */
int UPDTNoteFixupMode(const char *szPath, unsigned mode, long uid, long gid);
/* 1 when the package folder holds the record of kept files, else 0. */
int UPDTHoldsFixupFiles(void);

#ifdef __cplusplus
}
#endif

#endif
