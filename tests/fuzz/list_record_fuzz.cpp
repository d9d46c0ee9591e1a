// Stored list records from arbitrary bytes: a record is either refused or a list that
// every list function can read and change within its block, and that packs back into
// the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <algorithm>

#include "fuzz_records.h"
#include "molb_list.h"
#include "zepa_list_db.h"

namespace {

// Random bytes are almost never a list: half of the inputs are lines pushed onto a list
// whose packed record then gets a few 4-byte fields overwritten, so that the checks meet
// records that are nearly sound.
std::string NearlySound(const uint8_t *data, size_t size)
{
	std::string_view in(reinterpret_cast<const char *>(data), size);
	std::string_view text = fuzz::PatchFront(in, 3);
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	for (int i = 0; i < 40 && !text.empty(); i++)
		MOLBSzListPush(&list, fuzz::TakeLine(text).c_str());
	if (in.size() % 3 == 0 && list->cItems > 1)
		SzMOLBSzListRemove(list, 0);
	std::string record(reinterpret_cast<char *>(list), list->cbSize);
	MOLBSzListFree(list);
	fuzz::Patch(record, in, 3);
	return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (1u << 20))
		return 0;
	std::string input = fuzz::RecordInput(data, size, NearlySound);
	size = input.size();
	// the record as the database hands it over: exactly its stored length
	char *record = static_cast<char *>(malloc(size ? size : 1));
	memcpy(record, input.data(), size);
	MOLBSZLIST *list = ZEPAListDBUnpack(record, static_cast<int32_t>(size));
	if (!list) {
		free(record);
		return 0;
	}
	void *again = ZEPAListDBPack(list, list->cbSize);
	fuzz::Check(again && memcmp(again, record, size) == 0, "a sound record does not pack back");
	free(again);
	for (int32_t i = 0; i < list->cItems; i++)
		fuzz::Check(strlen(SzMOLBSzListGet(list, i)) < size, "an item longer than its record");
	// a sorted list places a pushed text by its order (the stored items need not keep it),
	// so the text is looked for where the push says it went
	const int32_t count = list->cItems;
	const int32_t at = MOLBSzListPush(&list, "[global]");
	fuzz::Check(at >= 0 && list->cItems == count + 1, "a sound list cannot grow");
	fuzz::Check(strcmp(SzMOLBSzListGet(list, at), "[global]") == 0, "pushed item lost");
	if (list->sortMode == MOLB_SZLIST_UNSORTED)
		fuzz::Check(at == count, "an unsorted push not at the end");
	MOLBSzListFind(list, "x");
	MOLBSzListFree(MOLBSzListExpand(list));
	free(record);
	return 0;
}
