#include "patch_private.h"
#include "updater.h"

void UPDTPublishPatchProgress()
{
	// Nothing to write has no share to show: the start of the write phase stands.
	uint64_t share = gTotalPatchBytes ? 40 * gDonePatchBytes / gTotalPatchBytes : 0;
	UPDTSetProgress('P', 60 + (int)share);
}
