#include <fcntl.h>
#include <unistd.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"

int32_t ErrMOLBFileAddSection(const char *szPath, const char *szSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat)
{
	if (!szPath || !szSection || !pPairs) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string text;
	if (molb::RenderSection(szSection, pPairs, szPairFormat, text) != 0)
		return -1;
	molb::FilePtr file(molb::OpenRegular(szPath, O_RDWR, "r+"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader line;
	bool any = false;
	while (line.Next(file.get())) {
		any = true;
		if (MOLBFileMatchSection(line.Data(), molb::LineLength(line), szSection) == 1)
			return 0;
	}
	if (line.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	/* The header must start a line of its own. */
	bool newline = !any || !line.LastEnded();
	off_t end = -1;
	/* A second descriptor of the file, to cut a failed append off even after fclose. */
	molb::Fd keep;
	if (fseeko(file.get(), 0, SEEK_END) != 0 || (end = ftello(file.get())) < 0 ||
	    (keep.reset(dup(fileno(file.get()))), !keep)) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	bool ok = (!newline || molb::WriteStream(file.get(), "\n", 1) == 0) &&
	          molb::WriteStream(file.get(), text.data(), text.size()) == 0 &&
	          molb::SyncStream(file.get()) == 0;
	FILE *f = file.release();
	ok = molb::CloseStream(f) == 0 && ok;
	if (!ok) {
		/* No half-written section stays behind: the file ends where it ended. */
		int savedErrno = errno;
		if (ftruncate(keep.get(), end) == 0)
			fsync(keep.get());
		errno = savedErrno;
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 1;
}
