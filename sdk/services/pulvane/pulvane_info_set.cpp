/*
 * Writes the download settings of a ZEPAPULVANEINFO into the zepainfo file as 30 key/value pairs.
 * Every field is first rendered as text into a fixed table. The set is refused if btencrypt is out
 * of range or any text holds a line break. Only then is the file's exclusive lock taken and each
 * key written in turn. After all writes succeed the scheduler is signalled, and a failed signal is
 * only logged.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "file_lock_held.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_pulvane.h"

namespace {

/* One key and its text: numbers take 16 bytes, the longest text field 64. */
struct KeyValue {
	const char *szKey;
	// Holds the 64 characters of the longest text field plus its NUL.
	char szValue[65];
};

void Number(KeyValue &kv, const char *szKey, int value)
{
	kv.szKey = szKey;
	// 16 bytes hold any int: -2147483648 with its NUL takes 12.
	snprintf(kv.szValue, 16, "%i", value);
}

void YesNo(KeyValue &kv, const char *szKey, int32_t value)
{
	kv.szKey = szKey;
	// Any nonzero value is written as yes, zero as no.
	strcpy(kv.szValue, value ? "yes" : "no");
}

/* A text field copied no further than its array: it need not hold a NUL. */
template <size_t N> void Text(KeyValue &kv, const char *szKey, const char (&field)[N])
{
	// Keeps the NUL in bounds: a field of N bytes with no NUL copies all N bytes and puts the NUL
	// at index N, at most 64.
	static_assert(N < sizeof kv.szValue);
	kv.szKey = szKey;
	size_t cb = strnlen(field, N);
	memcpy(kv.szValue, field, cb);
	kv.szValue[cb] = '\0';
}

}

int ZEPAPulvaneInfoSet(const ZEPAPULVANEINFO *pInfo)
{
	if (!pInfo) {
		syslog(LOG_ERR, "%s (%d) There is an error here.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	static const char *const kEncrypt[] = {"disable", "auto", "always"};
	const ZEPAPULVANEINFO &info = *pInfo;
	// Sized to the 30 keys filled below, so the loops over all of keys read no unset entry.
	KeyValue keys[30];
	int i = 0;
	YesNo(keys[i++], "download_enabled", info.enabled);
	keys[i].szKey = "download_order";
	// Only 1 is written as user; any other value becomes request.
	strcpy(keys[i++].szValue, info.order == 1 ? "user" : "request");
	Text(keys[i++], "download_when", info.when);
	Number(keys[i++], "download_ul_rate", info.ul_rate);
	Number(keys[i++], "download_dl_rate", info.dl_rate);
	Number(keys[i++], "download_start_port", info.start_port);
	Number(keys[i++], "download_end_port", info.end_port);
	YesNo(keys[i++], "download_port_map_enabled", info.port_map_enabled);
	Number(keys[i++], "download_seeding_interval", info.seeding_interval);
	Number(keys[i++], "download_seeding_ratio", info.seeding_ratio);
	YesNo(keys[i++], "download_enable_dht", info.enable_dht);
	Number(keys[i++], "download_dhtport", info.dhtport);
	/* Checked with the rest before anything is written: no half-written set. */
	if (info.btencrypt < 0 || info.btencrypt > 2) {
		syslog(LOG_ERR, "%s (%d) There is an error here.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	keys[i].szKey = "download_btencrypt";
	// The index is 0, 1 or 2 here, giving disable, auto or always.
	strcpy(keys[i++].szValue, kEncrypt[info.btencrypt]);
	Number(keys[i++], "download_btmaxpeers", info.btmaxpeers);
	YesNo(keys[i++], "download_enable_amule", info.enable_amule);
	Number(keys[i++], "download_amule_ul_rate", info.amule_ul_rate);
	Number(keys[i++], "download_amule_dl_rate", info.amule_dl_rate);
	Number(keys[i++], "download_amule_tcp_port", info.amule_tcp_port);
	Number(keys[i++], "download_amule_udp_port", info.amule_udp_port);
	Number(keys[i++], "download_amule_max_conn", info.amule_max_conn);
	Number(keys[i++], "download_amule_auto_connect", info.amule_auto_connect);
	Number(keys[i++], "download_maxtasks", info.maxtasks);
	Text(keys[i++], "download_nzb_server", info.nzb_server);
	Number(keys[i++], "download_nzb_port", info.nzb_port);
	YesNo(keys[i++], "download_nzb_auth", info.nzb_auth);
	Text(keys[i++], "download_nzb_user", info.nzb_user);
	Text(keys[i++], "download_nzb_password", info.nzb_password);
	Number(keys[i++], "download_nzb_numconn", info.nzb_numconn);
	YesNo(keys[i++], "download_ftpmax_enable", info.ftpmax_enable);
	Number(keys[i++], "download_ftpmax", info.ftpmax);
	/* A line break would add a line of its own to the file. */
	for (const KeyValue &kv : keys) {
		// Only the copied text fields can hold one; the numbers and yes/no words cannot.
		if (strpbrk(kv.szValue, "\r\n")) {
			syslog(LOG_ERR, "%s (%d) There is an error here.", MOLB_SOURCE, __LINE__);
			return -1;
		}
	}

	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0) {
		syslog(LOG_ERR, "%s (%d) There is an error here.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	for (const KeyValue &kv : keys) {
		// A result of zero or less counts as failure and stops at that key; keys before it are
		// already in the file.
		if (MOLBFileSetKeyValue(SZF_ZEPA_INFO, kv.szKey, kv.szValue, "%s=\"%s\"\n") <= 0) {
			syslog(LOG_ERR, "%s (%d) There is an error here.", MOLB_SOURCE, __LINE__);
			return -1;
		}
	}
	// Sent only after all 30 keys are written; if it fails the call still returns 0.
	if (ZEPAPulvaneSchedulerSignal(1) != 0)
		syslog(LOG_ERR, "%s (%d)Failed to hup scheduled.", MOLB_SOURCE, __LINE__);
	return 0;
}
