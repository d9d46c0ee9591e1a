/* For the lock family's callers in every layer: the lock files a function holds, let go
 * on every way out. The error state of the failure that made the caller give up outlives
 * the unlock, so the caller reads that failure's code, not the unlock's. */
#ifndef MOLB_FILE_LOCK_HELD_H
#define MOLB_FILE_LOCK_HELD_H

#include <stdint.h>

#include "error_state.h"
#include "molb_file.h"

namespace molb {

class FileLockHeld {
public:
	FileLockHeld() = default;
	~FileLockHeld()
	{
		if (bits_) {
			MOLBErrorKept kept;
			MOLBFileUnlock(bits_);
		}
	}
	FileLockHeld(const FileLockHeld &) = delete;
	FileLockHeld &operator=(const FileLockHeld &) = delete;

	/* MOLBFileLock's result; the bits are held from a 0 on. */
	int32_t Take(int32_t bitsAndOperation, int32_t seconds)
	{
		int32_t rc = MOLBFileLock(bitsAndOperation, seconds);
		if (rc == 0)
			bits_ = bitsAndOperation & ~MOLB_LOCK_OP_MASK;
		return rc;
	}
	/* Bits a caller took itself, let go as if taken here. */
	void Adopt(int32_t bits) { bits_ = bits; }
	/* MOLBFileUnlock's result, for a caller that checks it; 0 when nothing is held. */
	int32_t Release()
	{
		int32_t bits = bits_;
		bits_ = 0;
		return bits ? MOLBFileUnlock(bits) : 0;
	}
	explicit operator bool() const { return bits_ != 0; }

private:
	int32_t bits_ = 0;
};

} // namespace molb

#endif
