/*
 * Disarms every site and zeroes its call count, so each test starts fresh.
 */
#include "fault_sim.h"

void MOLBFaultSimReset(void)
{
	molb::FaultSimSite *sites = molb::FaultSimSites();
	for (int i = 0; i < MOLB_FAULT_SITE_COUNT; i++)
		sites[i] = molb::FaultSimSite{};
}
