#include "schedule_private.h"

namespace schedule {

size_t UnescapeCommand(std::string_view text, char *szOut)
{
	size_t cb = 0;
	for (size_t i = 0; i < text.size(); i++) {
		/* Only "\%" loses its backslash: "\\" stays a pair, so that the '%' after it is
		 * bare again and is escaped again on the next write. */
		if (text[i] == '\\' && i + 1 < text.size()) {
			if (text[i + 1] != '%')
				szOut[cb++] = text[i];
			szOut[cb++] = text[++i];
			continue;
		}
		szOut[cb++] = text[i];
	}
	szOut[cb] = '\0';
	return cb;
}

} // namespace schedule
