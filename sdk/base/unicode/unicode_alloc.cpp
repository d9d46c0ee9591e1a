#include "fault_sim.h"
#include "unicode_state.h"

template <class T> MOLBUnicodeBuffer<T> MOLBUnicodeAlloc(int64_t count)
{
	/* ICU measures in int32: a larger buffer could never be filled in one pass. */
	if (count <= 0 || count > INT32_MAX || MOLB_FAULT(MOLB_FAULT_ALLOC))
		return nullptr;
	return MOLBUnicodeBuffer<T>(static_cast<T *>(malloc(static_cast<size_t>(count) * sizeof(T))));
}

template MOLBUnicodeBuffer<char> MOLBUnicodeAlloc<char>(int64_t count);
template MOLBUnicodeBuffer<UChar> MOLBUnicodeAlloc<UChar>(int64_t count);
