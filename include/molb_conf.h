/* The device settings file "/etc/zepainfo.conf", changed under its lock file. */
#ifndef MOLB_CONF_H
#define MOLB_CONF_H

#include <stdint.h>

#define SZF_ZEPA_INFO "/etc/zepainfo.conf"
/* The factory settings of the model: read only. */
#define SZF_ZEPA_INFO_DEFAULT "/etc.defaults/zepainfo.conf"

#ifdef __cplusplus
extern "C" {
#endif

int32_t ZEPAINFOSetKeyValue(const char *szKey, const char *szValue);

#ifdef __cplusplus
}
#endif

#endif
