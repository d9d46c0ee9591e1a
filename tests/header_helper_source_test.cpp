// A helper defined in a private header reports the source of the file that includes it,
// also where the compiler does not inline it: each includer keeps its own copy.
#include <gtest/gtest.h>

#include "bdb_meta_int_copy.h"
#include "string_split.h"

const char *PeerStrCopyForListSource();
const char *PeerBDbMetaIntCopyOutSource();

namespace {

const char *OwnStrCopyForListSource()
{
	StrCopyForList(nullptr, nullptr);
	return MOLBErrorGetFile();
}

const char *OwnBDbMetaIntCopyOutSource()
{
	int32_t *value = nullptr;
	BDbMetaIntCopyOut(nullptr, "key", 3, &value);
	return MOLBErrorGetFile();
}

struct Case {
	const char *helper;
	const char *(*own)();
	const char *(*peer)();
};

const Case kCases[] = {
	{"StrCopyForList", OwnStrCopyForListSource, PeerStrCopyForListSource},
	{"BDbMetaIntCopyOut", OwnBDbMetaIntCopyOutSource, PeerBDbMetaIntCopyOutSource},
};

} // namespace

TEST(HeaderHelperSource, EachIncluderReportsItsOwnName)
{
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.helper);
		EXPECT_STREQ(c.own(), "header_helper_source_test");
		EXPECT_STREQ(c.peer(), "header_helper_source_peer");
	}
}
