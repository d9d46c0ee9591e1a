/*
 * Holds the single table of sites, indexed by site number.
 */
#include "fault_sim.h"

namespace molb {

FaultSimSite *FaultSimSites()
{
	// As a function-local static the table is zero-initialized, so every site starts disarmed.
	static FaultSimSite sites[MOLB_FAULT_SITE_COUNT];
	return sites;
}

} // namespace molb
