/*
 * Lays out one log record in a single calloc'd buffer: a little-endian head of total length,
 * level, time, event id and the six text lengths, then program name, user name and four texts back
 * to back without NULs. The caller frees *ppRecord; 0 means nothing was built.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "fault_sim.h"
#include "log_private.h"
#include "zepa_log.h"

int ZEPALogBuildRecord(ZEPALOGRECORD **ppRecord, int level, uint32_t eventId,
                       const char *szText1, const char *szText2, const char *szText3,
                       const char *szText4)
{
	if (ppRecord == NULL)
		return 0;
	const char *aszText[6] = {program_invocation_short_name, ZEPALogGetUserName(),
	                          szText1, szText2, szText3, szText4};
	size_t acb[6];
	size_t total = zepalog::kHeadSize;
	for (int i = 0; i < 6; i++) {
		// A NULL text counts as empty, with length 0.
		if (aszText[i] == NULL)
			aszText[i] = "";
		acb[i] = strlen(aszText[i]);
		total += acb[i];
	}
	/* The length is 16-bit: a longer record would be read back as another one. */
	if (total > zepalog::kMaxRecord)
		return 0;
	unsigned char *p = MOLB_FAULT(MOLB_FAULT_ALLOC) ? NULL : static_cast<unsigned char *>(calloc(1, total));
	if (p == NULL)
		return 0;
	// Offsets: 0 total, 2 level, 4 time cut to 32 bits, 8 and 10 the name lengths, 12 event id, 16
	// to 23 the four text lengths.
	zepalog::PutLE16(p, static_cast<unsigned>(total));
	zepalog::PutLE16(p + 2, static_cast<unsigned>(level));
	zepalog::PutLE32(p + 4, static_cast<uint32_t>(time(NULL)));
	zepalog::PutLE16(p + 8, static_cast<unsigned>(acb[0]));
	zepalog::PutLE16(p + 10, static_cast<unsigned>(acb[1]));
	zepalog::PutLE32(p + 12, eventId);
	for (int i = 0; i < 4; i++)
		zepalog::PutLE16(p + 16 + 2 * i, static_cast<unsigned>(acb[2 + i]));
	size_t at = zepalog::kHeadSize;
	for (int i = 0; i < 6; i++) {
		memcpy(p + at, aszText[i], acb[i]);
		at += acb[i];
	}
	*ppRecord = reinterpret_cast<ZEPALOGRECORD *>(p);
	return static_cast<int>(total);
}
