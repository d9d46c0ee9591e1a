/* Which local entries the user lists show. */
#ifndef ZEPA_USER_LIST_RULE_H
#define ZEPA_USER_LIST_RULE_H

#include <stdint.h>

/* uid 1024 and above (unsigned, so -1 too), but not the guest's 1025 while guest access
 * is off; root and the system accounts never. */
inline bool UserIsListedLocal(int32_t uid, bool guestSupported)
{
	const uint32_t u = static_cast<uint32_t>(uid);
	return u >= 1024 && (u != 1025 || guestSupported);
}

#endif
