/* Backup sets: the network sets of "/etc/zepanetbkp.conf" and the local sets of
 * "/etc/zepalocalbkp.conf", one [section] per set named after it, its keys written
 * "\tkey=\"value\"\n". Records and arrays handed out belong to the caller, who frees them
 * with the free functions below. */
#ifndef ZEPA_BACKUP_H
#define ZEPA_BACKUP_H

#include <stdint.h>

#include "molb_hash.h"

/* The files of the network and the local backup sets, one section per set. */
#define ZEPA_NETBKP_CONF_FILE   "/etc/zepanetbkp.conf"
#define ZEPA_LOCALBKP_CONF_FILE "/etc/zepalocalbkp.conf"

#ifdef __cplusplus
extern "C" {
#endif

#define BACKUP_TYPE_NETBKP   0
#define BACKUP_TYPE_LOCALBKP 1

/* A network set: every string its own heap copy. */
typedef struct ZEPANETBKPCONF {
	int32_t last_bkp_status; /* -1 when the key is missing */
	int32_t ssh;
	int32_t blockbkp;
	int32_t incrbkp;
	int32_t server_type;     /* 1 when the key is missing */
	char *szName;
	char *bkp_server;
	char *bkp_ip;
	char *bkp_auth_user;
	char *server_pass;
	char *last_bkp_time;
	char *bkp_module;
	char *server_pass2;
	char *bkp_shares;
	char *bkp_apps;
} ZEPANETBKPCONF;

/* A local set. dest_type: 0 "internal", 1 "usb", 2 "esata", 3 "usbbkp", 4 "esatabkp",
 * -1 for any other text or none. */
typedef struct ZEPALOCALBKPCONF {
	int32_t dest_type;
	int32_t incrbkp;
	char *szName;
	char *dest_id;
	char *dest_share;
	char *bkp_shares;
	char *bkp_apps;
	char *last_bkp_time;
	char *last_bkp_result;
} ZEPALOCALBKPCONF;

/* Every set of the type (BACKUP_TYPE_NETBKP: ZEPANETBKPCONF*, any other value:
 * ZEPALOCALBKPCONF*) in file order into *pppConf, an array with a slot per section
 * header; the number of sets (0: *pppConf NULL), or -1. */
int32_t ZEPABackupConfGetAll(void ***pppConf, int32_t type);
/* Section header lines of the file; 0 when it cannot be stat'ed; -1. */
int32_t ZEPABackupConfSectionCount(const char *szPath);

/* A record from the set name and the pairs of its section; NULL on failure. */
ZEPANETBKPCONF *ZEPANetBkpConfAlloc(const char *szName, MOLBSZHASH *pPairs);
ZEPALOCALBKPCONF *ZEPALocalBkpConfAlloc(const char *szName, MOLBSZHASH *pPairs);

/* Replaces the set of the old name by the record, renamed to its szName (keys the record
 * does not carry stay), or adds the record when no old name is given or the file has
 * no such set; an old name given while the file is missing fails with MOLB_ERR_OPEN,
 * and only an add without an old name creates the file. A set goes in through a new
 * copy of the file renamed over it: a reader or a kill sees the file without the set or
 * with it whole. A name that is empty, holds a line break or is longer than 194 bytes
 * (the reader's limit), a value with a line break, a new set whose name is taken and a
 * rename onto another set are refused with MOLB_ERR_BAD_PARAM and the file unchanged.
 * The network file is created mode 0600: it holds the server passwords. 0, or -1 with
 * the error set. */
int32_t ZEPANetBkpConfSetOne(const char *szOldName, const ZEPANETBKPCONF *pConf);
int32_t ZEPALocalBkpConfSetOne(const char *szOldName, const ZEPALOCALBKPCONF *pConf);

/* NULL accepted. */
void ZEPANetBkpConfFree(ZEPANETBKPCONF *pConf);
void ZEPALocalBkpConfFree(ZEPALOCALBKPCONF *pConf);
/* The first count records, then the array; nothing when the array is NULL or count is
 * 0 or less. */
void ZEPANetBkpConfFreeAll(ZEPANETBKPCONF **ppConf, int32_t count);
void ZEPALocalBkpConfFreeAll(ZEPALOCALBKPCONF **ppConf, int32_t count);
/* The free-all of type 0 or 1; any other type is logged and nothing is freed. */
void ZEPABackupConfFreeAll(void **ppConf, int32_t count, int32_t type);

#ifdef __cplusplus
}
#endif

#endif
