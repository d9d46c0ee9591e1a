#include "patch_private.h"
#include "updater.h"

int gPublishedPatchProgress = -1;

void UPDTPublishPatchProgress()
{
	// Nothing to write has no share to show: the start of the write phase stands.
	uint64_t share = gTotalPatchBytes ? 40 * gDonePatchBytes / gTotalPatchBytes : 0;
	int percent = 60 + (int)share;
	// Every chunk moves the count, but the file changes only with the figure.
	if (percent == gPublishedPatchProgress)
		return;
	gPublishedPatchProgress = percent;
	UPDTSetProgress('P', percent);
}
