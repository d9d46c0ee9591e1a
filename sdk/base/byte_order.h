/* 16- and 32-bit fields of the stored formats (the event log, the index files' meta
 * values, the FIS directory) at any byte address, in the byte order the format names
 * whatever the host's: <endian.h> turns the order, memcpy spares an unaligned load. */
#ifndef MOLB_BYTE_ORDER_H
#define MOLB_BYTE_ORDER_H

#include <endian.h>
#include <stdint.h>
#include <string.h>

namespace molb {

inline uint16_t GetLE16(const void *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof v);
	return le16toh(v);
}

inline uint32_t GetLE32(const void *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
	return le32toh(v);
}

inline void PutLE16(void *p, uint16_t value)
{
	value = htole16(value);
	memcpy(p, &value, sizeof value);
}

inline void PutLE32(void *p, uint32_t value)
{
	value = htole32(value);
	memcpy(p, &value, sizeof value);
}

} // namespace molb

#endif
