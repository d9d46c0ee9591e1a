#include <stdio.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

bool LineReader::Next(FILE *f)
{
	if (MOLB_FAULT(MOLB_FAULT_READ)) {
		failed_ = true;
		return false;
	}
	len_ = getline(&buf_, &cap_, f);
	if (len_ < 0) {
		/* getline gives -1 both at the end and on failure (also ENOMEM). */
		if (!feof(f))
			failed_ = true;
		return false;
	}
	lastEnded_ = len_ > 0 && buf_[len_ - 1] == '\n';
	return true;
}

} // namespace molb
