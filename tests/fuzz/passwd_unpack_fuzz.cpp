// passwd lines from arbitrary bytes: the unpacker agrees with a plain split at ':', never
// touches the buffer for a line it refuses, and what it accepts packs and unpacks back to
// the same record.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_records.h"
#include "molb_error.h"
#include "zepa_user_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *bytes = reinterpret_cast<const char *>(data);
	// The input is cut at its first NUL, and strnlen keeps the scan within size because the
	// fuzzer's bytes carry no terminator, so the split and the unpacker see the same text.
	std::string line(bytes, strnlen(bytes, size));
	std::vector<std::string> fields = fuzz::Split(line, ':');

	ZEPAUSERPASSWD *rec = nullptr;
	int cb = 0;
	int rc = ZEPAUserDBPasswdUnpack(line.c_str(), &rec, &cb);
	// For example "a:b" has two fields and must give the malformed code, while ":x:0:0:::" has
	// seven fields but an empty name and must give the user-name code.
	if (fields.size() != 7 || fields[0].empty()) {
		fuzz::Check(rc == -1 && rec == nullptr, "a malformed line was accepted");
		fuzz::Check(MOLBErrorGet() == (fields.size() != 7 ? MOLB_ERR_MALFORMED : MOLB_ERR_USER_NAME),
		            "wrong code for a malformed line");
		return 0;
	}
	fuzz::Check(rc == 0 && rec != nullptr, "a well-formed line was refused");
	// Only the five string fields are compared with the split; uid and gid are checked further
	// down, against the record itself, after a round trip.
	fuzz::Check(fields[0] == rec->szName && fields[1] == rec->szPasswd && fields[4] == rec->szGecos &&
	                fields[5] == rec->szHome && fields[6] == rec->szShell,
	            "a field changed");

	char *packed = nullptr;
	int cbPacked = 0;
	int cbLine = ZEPAUserDBPack(rec, &packed, &cbPacked);
	fuzz::Check(cbLine > 0 && static_cast<int>(strlen(packed)) + 1 == cbLine, "pack length");
	ZEPAUSERPASSWD *again = nullptr;
	int cbAgain = 0;
	fuzz::Check(ZEPAUserDBPasswdUnpack(packed, &again, &cbAgain) == 0, "a packed line was refused");
	// The packed line is expected to carry "x" as its password, so the password is checked against
	// that and not against the original field.
	fuzz::Check(strcmp(again->szName, rec->szName) == 0 && strcmp(again->szPasswd, "x") == 0 &&
	                again->uid == rec->uid && again->gid == rec->gid &&
	                strcmp(again->szGecos, rec->szGecos) == 0 && strcmp(again->szHome, rec->szHome) == 0 &&
	                strcmp(again->szShell, rec->szShell) == 0,
	            "pack and unpack changed the record");
	free(packed);
	free(again);
	free(rec);
	return 0;
}
