/*
 * Counts the calls at an armed site. Calls nth through nth+count-1 fail with the armed errno;
 * every other call passes.
 */
#include <errno.h>

#include "fault_sim.h"

int MOLBFaultSim(int site)
{
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return 0;
	molb::FaultSimSite &s = molb::FaultSimSites()[site];
	// An nth of 0 marks a disarmed site, whose calls are not even counted.
	if (s.nth == 0)
		return 0;
	int call = ++s.calls;
	if (call < s.nth || (s.count >= 0 && call >= s.nth + s.count))
		return 0;
	errno = s.err;
	return 1;
}
