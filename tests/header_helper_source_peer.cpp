// The header helpers of header_helper_source_test.cpp, built here under another source name.
#include "bdb_meta_int_copy.h"
#include "string_split.h"

const char *PeerStrCopyForListSource()
{
	StrCopyForList(nullptr, nullptr);
	return MOLBErrorGetFile();
}

const char *PeerBDbMetaIntCopyOutSource()
{
	int32_t *value = nullptr;
	BDbMetaIntCopyOut(nullptr, "key", 3, &value);
	return MOLBErrorGetFile();
}
