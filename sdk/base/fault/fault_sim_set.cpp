/*
 * Arms one site and restarts its call count from 0; a site number outside the table is ignored.
 */
#include "fault_sim.h"

void MOLBFaultSimSet(int site, int nth, int err, int count)
{
	if (site <= 0 || site >= MOLB_FAULT_SITE_COUNT)
		return;
	molb::FaultSimSites()[site] = molb::FaultSimSite{0, nth, count, err};
}
