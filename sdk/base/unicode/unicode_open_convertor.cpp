#include "error_state.h"
#include "unicode_state.h"

// Opens converters lazily by index from the name table and caches each one, so later calls with
// the same index return it.
UConverter *MOLBUnicodeOpenConvertor(int32_t iConverter)
{
	// The index must lie from 0 to MOLB_UNICODE_CONVERTER_COUNT - 1, since it indexes both the
	// converter and the name tables.
	if (iConverter < 0 || iConverter >= MOLB_UNICODE_CONVERTER_COUNT) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	if (gMOLBUnicodeConverters[iConverter])
		return gMOLBUnicodeConverters[iConverter];
	UErrorCode status = U_ZERO_ERROR;
	UConverter *converter = ucnv_open(gMOLBUnicodeConverterNames[iConverter], &status);
	if (U_FAILURE(status) || !converter) {
		/* Left empty, so that a later call tries again. */
		ucnv_close(converter);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return nullptr;
	}
	// Only a successful open is cached.
	gMOLBUnicodeConverters[iConverter] = converter;
	return converter;
}
