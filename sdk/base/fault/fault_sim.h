/* Test-only fault injection for the failures a file system cannot produce on demand
 * (fsync, fchown, out of memory). In a build without ZEPA_FAULT_HOOKS every site
 * folds to the constant 0. */
#ifndef MOLB_FAULT_SIM_H
#define MOLB_FAULT_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sites, numbered once for the whole project; add new ones at the end. */
enum MOLBFaultSite {
	MOLB_FAULT_FSYNC = 1,
	MOLB_FAULT_FCHOWN = 2,
	MOLB_FAULT_FCHMOD = 3,
	MOLB_FAULT_ALLOC = 4,
	MOLB_FAULT_FCLOSE = 5,
	MOLB_FAULT_FORK = 6,
	MOLB_FAULT_READ = 7,
	MOLB_FAULT_DIR_FSYNC = 8,
	MOLB_FAULT_RENAME = 9,
	/* a file that a roll-back puts back (read-only or failing disk) */
	MOLB_FAULT_UNDO = 10,
	MOLB_FAULT_SITE_COUNT
};

/* 0 when the call at this site may go on; otherwise errno is set to the armed value
 * and 1 is returned, and the caller fails as if the real call had. */
int MOLBFaultSim(int site);

/* Arms a site: counting from now, calls nth .. nth+count-1 fail with err (count < 0:
 * every call from the nth on). nth 0 disarms. */
void MOLBFaultSimSet(int site, int nth, int err, int count);
void MOLBFaultSimReset(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace molb {
/* One site as armed: calls counted since, the first failing call (0: disarmed), how many
 * fail (< 0: all from the first on) and their errno. */
struct FaultSimSite {
	int calls;
	int nth;
	int count;
	int err;
};
/* The sites by number, shared by the hook and its setters. */
FaultSimSite *FaultSimSites();
} // namespace molb
#endif

#if ZEPA_FAULT_HOOKS
#define MOLB_FAULT(site) MOLBFaultSim(site)
#else
#define MOLB_FAULT(site) 0
#endif

#endif
