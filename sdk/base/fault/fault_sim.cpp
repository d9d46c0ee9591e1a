#include <errno.h>

#include "fault_sim.h"

namespace {
struct Site {
	int calls;
	int nth;
	int count;
	int err;
};
Site gSites[MOLB_FAULT_SITE_COUNT];
}

int MOLBFaultSim(int site)
{
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return 0;
	Site &s = gSites[site];
	if (s.nth == 0)
		return 0;
	int call = ++s.calls;
	if (call < s.nth || (s.count >= 0 && call >= s.nth + s.count))
		return 0;
	errno = s.err;
	return 1;
}

void MOLBFaultSimSet(int site, int nth, int err, int count)
{
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return;
	gSites[site] = Site{0, nth, count, err};
}

void MOLBFaultSimReset(void)
{
	for (Site &s : gSites)
		s = Site{};
}
