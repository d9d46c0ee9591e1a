/* Settings of the download service: the "download_" keys of "/etc/zepainfo.conf" and
 * the signal that tells its scheduler (pid in "/var/run/scheduler.pid") to reload. */
#ifndef ZEPA_PULVANE_H
#define ZEPA_PULVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The text fields need not be NUL-terminated when they fill their array. */
typedef struct {
	int32_t enabled;
	char when[12];
	int32_t order; /* 1 "user", else "request" */
	int32_t ul_rate;
	int32_t dl_rate;
	int32_t start_port;
	int32_t end_port;
	int32_t port_map_enabled;
	int32_t seeding_ratio;
	int32_t seeding_interval;
	int32_t enable_dht;
	int32_t dhtport;
	int32_t btmaxpeers;
	int32_t btencrypt; /* 0 "disable", 1 "auto", 2 "always" */
	int32_t maxtasks;
	int32_t enable_amule;
	int32_t amule_ul_rate;
	int32_t amule_dl_rate;
	int32_t amule_tcp_port;
	int32_t amule_udp_port;
	int32_t amule_max_conn;
	int32_t amule_auto_connect;
	int32_t ftpmax_enable;
	int32_t ftpmax;
	char nzb_server[64];
	uint16_t nzb_port;
	int32_t nzb_auth;
	char nzb_user[64];
	char nzb_password[32];
	int32_t nzb_numconn;
} ZEPAPULVANEINFO;

/* Writes the 30 keys under the exclusive "lock_zepainfo" and sends the scheduler
 * SIGHUP; 0, or -1 (a text with a line break or a bad btencrypt is refused before any
 * key is written). Neither function sets an error code of its own. */
int ZEPAPulvaneInfoSet(const ZEPAPULVANEINFO *pInfo);
/* 0 when sent or when no scheduler runs; -1 on failure, also for a pid file that names
 * pid 1 or the calling process. */
int ZEPAPulvaneSchedulerSignal(int sig);

#ifdef __cplusplus
}
#endif

#endif
