// Colon unescaping from arbitrary bytes, into buffers of every fitting size; what it
// gives back must escape and unescape to itself.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "molb_string.h"

namespace {

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "colon_fuzz: %s\n", what);
		abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// a C string: up to the first NUL
	const char *bytes = reinterpret_cast<const char *>(data);
	std::string source(bytes, strnlen(bytes, size));
	int32_t cbSource = static_cast<int32_t>(source.size()) + 1;

	// exactly the room the source needs: anything written past it is caught by ASan
	std::vector<char> plain(cbSource);
	int32_t cchPlain = MOLBStrDecodeColon(source.c_str(), plain.data(), cbSource);
	Check(cchPlain >= 0 && cchPlain < cbSource, "decoding into a fitting buffer failed");
	Check(static_cast<int32_t>(strlen(plain.data())) == cchPlain, "decoded length");
	std::vector<char> tight(cbSource);
	if (cbSource > 1)
		Check(MOLBStrDecodeColon(source.c_str(), tight.data(), cbSource - 1) == -1,
		      "a buffer one byte short was accepted");

	// escape the plain text back, first with too little room, then with just enough
	int32_t cbEscaped = 1;
	for (int32_t i = 0; i < cchPlain; i++)
		cbEscaped += plain[i] == ':' || plain[i] == ';' ? 2 : 1;
	std::vector<char> escaped(cbEscaped);
	Check(MOLBStrEncodeColon(plain.data(), escaped.data(), cbEscaped - 1) == -1,
	      "escaping into a short buffer was accepted");
	Check(MOLBStrEncodeColon(plain.data(), escaped.data(), cbEscaped) == cbEscaped - 1,
	      "escaped length");
	Check(escaped.back() == '\0', "escaped text not terminated");

	// the escaped text unescapes to the same plain text
	std::vector<char> again(cbEscaped);
	Check(MOLBStrDecodeColon(escaped.data(), again.data(), cbEscaped) == cchPlain &&
	          strcmp(again.data(), plain.data()) == 0,
	      "round trip changed the text");
	return 0;
}
