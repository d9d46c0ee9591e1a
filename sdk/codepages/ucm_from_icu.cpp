// Build tool: writes an ICU .ucm table under a name of the appliance's own, taking the
// mappings from one of ICU's converters by walking every byte sequence through it.
//
//   ucm_from_icu --data-name          prints U_ICUDATA_NAME, the directory below
//                                     ICU_DATA where ICU looks for .cnv files
//   ucm_from_icu NAME SOURCE OUT.ucm  SOURCE is an ICU converter name or alias
//
// Single- and double-byte code pages only (at most two bytes per character), which is
// what the Windows and Mac code pages are. The C0 controls and DEL always map to
// themselves, as on Windows and the Mac: ICU's DOS code-page tables swap 0x1A, 0x1C and
// 0x7F for the PC's graphic characters.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace {

struct Converter {
	UConverter *cnv = nullptr;
	~Converter() { ucnv_close(cnv); }
};

enum class Kind { Mapped, Unassigned, Illegal, Lead };

struct Decoded {
	Kind kind;
	UChar32 cp;
};

[[noreturn]] void Fail(const char *what, const std::string &detail)
{
	fprintf(stderr, "ucm_from_icu: %s: %s\n", what, detail.c_str());
	exit(1);
}

// One byte sequence to Unicode, with ICU reporting (not substituting) what it cannot map.
Decoded Decode(UConverter *cnv, const std::string &bytes)
{
	UChar out[8];
	UErrorCode status = U_ZERO_ERROR;
	int32_t n = ucnv_toUChars(cnv, out, 8, bytes.data(), (int32_t)bytes.size(), &status);
	switch (status) {
	case U_TRUNCATED_CHAR_FOUND:
		return {Kind::Lead, 0};
	case U_INVALID_CHAR_FOUND:
		return {Kind::Unassigned, 0};
	case U_ILLEGAL_CHAR_FOUND:
		return {Kind::Illegal, 0};
	default:
		break;
	}
	if (U_FAILURE(status))
		Fail("toUnicode", u_errorName(status));
	UChar32 cp;
	int32_t i = 0;
	U16_NEXT(out, i, n, cp);
	if (i != n)
		Fail("a sequence maps to more than one code point, not supported", bytes);
	return {Kind::Mapped, cp};
}

// One code point to bytes; empty when ICU has no mapping (fallbacks as the converter is set).
std::string Encode(UConverter *cnv, UChar32 cp)
{
	UChar in[2];
	int32_t n = 0;
	U16_APPEND_UNSAFE(in, n, cp);
	char out[16];
	UErrorCode status = U_ZERO_ERROR;
	int32_t cb = ucnv_fromUChars(cnv, out, sizeof out, in, n, &status);
	if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND)
		return {};
	if (U_FAILURE(status))
		Fail("fromUnicode", u_errorName(status));
	return std::string(out, cb);
}

bool Control(UChar32 c)
{
	return c < 0x20 || c == 0x7F;
}

std::string Hex(const std::string &bytes)
{
	std::string s;
	char b[8];
	for (unsigned char c : bytes) {
		snprintf(b, sizeof b, "\\x%02X", c);
		s += b;
	}
	return s;
}

// A state row in .ucm syntax: runs of bytes that end a character, or lead to a state.
std::string StateRow(const std::vector<int> &next)
{
	std::string row;
	char b[32];
	for (int i = 0; i < 256;) {
		int j = i;
		while (j + 1 < 256 && next[j + 1] == next[i])
			j++;
		if (next[i] != -2) {
			if (!row.empty())
				row += ", ";
			snprintf(b, sizeof b, i == j ? "%02x" : "%02x-%02x", i, j);
			row += b;
			if (next[i] >= 0)
				row += ":" + std::to_string(next[i]);
		}
		i = j + 1;
	}
	return row;
}

int Generate(const char *name, const char *source, const char *outPath)
{
	UErrorCode status = U_ZERO_ERROR;
	Converter plain, fallback;
	plain.cnv = ucnv_open(source, &status);
	fallback.cnv = ucnv_open(source, &status);
	if (U_FAILURE(status))
		Fail(source, u_errorName(status));
	int maxBytes = ucnv_getMaxCharSize(plain.cnv), minBytes = ucnv_getMinCharSize(plain.cnv);
	if (maxBytes > 2)
		Fail(source, "more than two bytes per character");
	for (UConverter *cnv : {plain.cnv, fallback.cnv}) {
		ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
		ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
	}
	ucnv_setFallback(fallback.cnv, true);
	if (U_FAILURE(status))
		Fail(source, u_errorName(status));

	// Bytes to Unicode: single bytes, then every trail under each lead byte. A byte
	// that is neither mapped nor illegal still ends a character (unassigned).
	std::map<std::string, UChar32> toUnicode;
	std::vector<int> first(256, -1); // -1 ends a character, -2 illegal, else a lead
	std::vector<std::vector<int>> trailRows;
	for (int b = 0; b < 256; b++) {
		std::string bytes(1, (char)b);
		Decoded d = Control(b) ? Decoded{Kind::Mapped, b} : Decode(plain.cnv, bytes);
		if (d.kind == Kind::Mapped)
			toUnicode[bytes] = d.cp;
		else if (d.kind == Kind::Illegal)
			first[b] = -2;
		else if (d.kind == Kind::Lead) {
			std::vector<int> trails(256, -1);
			for (int t = 0; t < 256; t++) {
				std::string pair = bytes + (char)t;
				Decoded dt = Decode(plain.cnv, pair);
				if (dt.kind == Kind::Mapped)
					toUnicode[pair] = dt.cp;
				else if (dt.kind == Kind::Illegal)
					trails[t] = -2;
				else if (dt.kind == Kind::Lead)
					Fail(source, "three-byte sequences are not supported");
			}
			// Leads that take the same trails share one state.
			size_t state = 0;
			while (state < trailRows.size() && trailRows[state] != trails)
				state++;
			if (state == trailRows.size())
				trailRows.push_back(trails);
			first[b] = (int)state + 1;
		}
	}

	// Unicode to bytes: a decoded sequence that encodes back is a round trip (|0), one
	// that does not only decodes (|3); mappings used only with fallbacks on are |1.
	std::vector<std::string> lines;
	std::set<UChar32> roundTrip;
	char line[64];
	for (const auto &[bytes, cp] : toUnicode) {
		if (cp > 0xFFFF)
			Fail(source, "supplementary code points are not supported");
		if (Control(cp) && bytes.size() > 1)
			Fail(source, "a multi-byte sequence maps to a control character");
		bool back = (bytes.size() == 1 && Control(cp)) || Encode(plain.cnv, cp) == bytes;
		if (back)
			roundTrip.insert(cp);
		snprintf(line, sizeof line, "<U%04X> %s |%d", (unsigned)cp, Hex(bytes).c_str(), back ? 0 : 3);
		lines.push_back(line);
	}
	USet *all = uset_openEmpty();
	ucnv_getUnicodeSet(fallback.cnv, all, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
	if (U_FAILURE(status))
		Fail(source, u_errorName(status));
	int32_t ranges = uset_getItemCount(all);
	for (int32_t r = 0; r < ranges; r++) {
		UChar32 start, end;
		uset_getItem(all, r, &start, &end, nullptr, 0, &status);
		for (UChar32 cp = start; cp <= end; cp++) {
			if (roundTrip.count(cp) || Control(cp))
				continue;
			std::string bytes = Encode(fallback.cnv, cp);
			if (bytes.empty())
				continue;
			if (cp > 0xFFFF)
				Fail(source, "supplementary code points are not supported");
			snprintf(line, sizeof line, "<U%04X> %s |1", (unsigned)cp, Hex(bytes).c_str());
			lines.push_back(line);
		}
	}
	uset_close(all);

	char sub[8];
	int8_t cbSub = sizeof sub;
	ucnv_getSubstChars(plain.cnv, sub, &cbSub, &status);
	if (U_FAILURE(status))
		Fail(source, u_errorName(status));
	std::string subchar(sub, cbSub);
	if (subchar.size() == 1) {
		Decoded d = Decode(plain.cnv, subchar);
		if (d.kind == Kind::Mapped && d.cp == 0x1A)
			subchar = "\x1A"; // SUB, moved back with the controls
	}

	FILE *out = fopen(outPath, "w");
	if (!out)
		Fail(outPath, strerror(errno));
	bool sbcs = maxBytes == 1 && trailRows.empty() &&
	            std::find(first.begin(), first.end(), -2) == first.end();
	fprintf(out, "# %s: the mappings of ICU's \"%s\" (%s), written by ucm_from_icu.\n",
	        name, source, ucnv_getName(plain.cnv, &status));
	fprintf(out, "<code_set_name>               \"%s\"\n", name);
	fprintf(out, "<mb_cur_max>                  %d\n", maxBytes);
	fprintf(out, "<mb_cur_min>                  %d\n", minBytes);
	fprintf(out, "<uconv_class>                 \"%s\"\n", sbcs ? "SBCS" : "MBCS");
	fprintf(out, "<subchar>                     %s\n", Hex(subchar).c_str());
	fprintf(out, "<icu:charsetFamily>           \"ASCII\"\n");
	if (!sbcs) {
		fprintf(out, "<icu:state>                   %s\n", StateRow(first).c_str());
		for (const std::vector<int> &trails : trailRows)
			fprintf(out, "<icu:state>                   %s\n", StateRow(trails).c_str());
	}
	fprintf(out, "CHARMAP\n");
	for (const std::string &l : lines)
		fprintf(out, "%s\n", l.c_str());
	fprintf(out, "END CHARMAP\n");
	if (fclose(out) != 0)
		Fail(outPath, strerror(errno));
	return 0;
}

}

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--data-name") == 0) {
		printf("%s\n", U_ICUDATA_NAME);
		return 0;
	}
	if (argc != 4) {
		fprintf(stderr, "usage: ucm_from_icu --data-name | NAME SOURCE OUT.ucm\n");
		return 2;
	}
	int rc = Generate(argv[1], argv[2], argv[3]);
	u_cleanup();
	return rc;
}
