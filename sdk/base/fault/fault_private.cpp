/*
 * Holds the table of fault sites together with the hook and the setters that read and arm it.
 * MOLBFaultSimSet arms a site and restarts its call count. MOLBFaultSim counts each call at an
 * armed site and fails only the calls inside the armed window. MOLBFaultSimReset disarms every
 * site.
 */
#include <errno.h>

#include "fault_sim.h"

namespace molb {

FaultSimSite *FaultSimSites()
{
	static FaultSimSite sites[MOLB_FAULT_SITE_COUNT];
	return sites;
}

} // namespace molb

int MOLBFaultSim(int site)
{
	// Site 0 and numbers past the last site never fail.
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return 0;
	molb::FaultSimSite &s = molb::FaultSimSites()[site];
	if (s.nth == 0)
		return 0;
	int call = ++s.calls;
	// With nth 3 and count 2, calls 1 and 2 pass, calls 3 and 4 fail, and call 5 onward passes;
	// with count -1, calls 3 onward all fail.
	if (call < s.nth || (s.count >= 0 && call >= s.nth + s.count))
		return 0;
	errno = s.err;
	return 1;
}

void MOLBFaultSimSet(int site, int nth, int err, int count)
{
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return;
	molb::FaultSimSites()[site] = molb::FaultSimSite{0, nth, count, err};
}

void MOLBFaultSimReset(void)
{
	molb::FaultSimSite *sites = molb::FaultSimSites();
	for (int i = 0; i < MOLB_FAULT_SITE_COUNT; i++)
		sites[i] = molb::FaultSimSite{};
}
