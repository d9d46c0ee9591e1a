// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "group_alloc"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "group_private.h"
#include "molb_proc.h"
#include "zepa_group_db.h"

namespace {

// Empty names and "nobody" are neither counted nor copied, in both passes alike.
bool Stored(const char *szMember)
{
	return szMember[0] != '\0' && strcmp(szMember, "nobody") != 0;
}

// True for any address from the block's first byte through one past its last, cbAlloc being its
// size.
bool Inside(const void *p, const ZEPAGROUP *block)
{
	const char *b = reinterpret_cast<const char *>(block);
	const char *q = static_cast<const char *>(p);
	return q >= b && q <= b + block->cbAlloc;
}

}

int32_t ZEPAGroupAlloc2(ZEPAGROUP **ppGroup, const char *szName, int32_t gid,
                        char **ppszMember)
{
	if (!ppGroup || !szName || !ppszMember) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPAGROUP *old = *ppGroup;
	/* the block may move, so nothing may be copied out of it */
	if (old && old->cbAlloc > 0) {
		bool inside = Inside(szName, old);
		for (char **pp = ppszMember; !inside && *pp; pp++)
			inside = Inside(*pp, old);
		if (inside) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
	}
	size_t cMembers = 0;
	// One block holds the header, a null-ended array of member pointers, then the texts: name
	// "staff" with members "ann", "nobody", "bo" needs sizeof(ZEPAGROUP) + 6 + 4 + 3 bytes plus 3
	// pointers.
	size_t cbNeed = sizeof(ZEPAGROUP) + strlen(szName) + 1;
	for (char **pp = ppszMember; *pp; pp++) {
		if (!Stored(*pp))
			continue;
		cMembers++;
		cbNeed += strlen(*pp) + 1;
	}
	cbNeed += (cMembers + 1) * sizeof(char *);
	// The size must fit the int32_t that cbAlloc and the reallocation take.
	if (cbNeed > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	void *block = old;
	int32_t cbAlloc = old ? old->cbAlloc : 0;
	if (ZEPACheckAndRealloc(&block, &cbAlloc, (int32_t)cbNeed) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPACheckAndRealloc failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		/* a failed grow frees nothing the caller still points at */
		if (!block)
			*ppGroup = nullptr;
		return -1;
	}
	ZEPAGROUP *g = static_cast<ZEPAGROUP *>(block);
	char **array = reinterpret_cast<char **>(reinterpret_cast<char *>(g) + sizeof(ZEPAGROUP));
	char *text = reinterpret_cast<char *>(array + cMembers + 1);
	size_t cb = strlen(szName) + 1;
	memcpy(text, szName, cb);
	g->szName = text;
	text += cb;
	size_t i = 0;
	for (char **pp = ppszMember; *pp; pp++) {
		if (!Stored(*pp))
			continue;
		cb = strlen(*pp) + 1;
		memcpy(text, *pp, cb);
		array[i++] = text;
		text += cb;
	}
	array[i] = nullptr;
	g->ppszMember = array;
	g->gid = gid;
	// A backslash in the name marks a domain group.
	g->type = strchr(g->szName, '\\') ? ZEPA_GROUP_DOMAIN : ZEPA_GROUP_LOCAL;
	// The capacity the reallocation reports, which the Inside check of the next call uses as the
	// block's extent.
	g->cbAlloc = cbAlloc;
	*ppGroup = g;
	return 0;
}
