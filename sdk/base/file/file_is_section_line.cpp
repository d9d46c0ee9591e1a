#include "file_section.h"
#include "molb_file.h"

// Tells whether a line is a section header: '[' must come first and ']' must be the last byte that
// is not a space.
int32_t MOLBFileIsSectionLine(const char *szLine, int32_t cbLine)
{
	if (!szLine || cbLine <= 0 || szLine[0] != '[')
		return 0;
	// Scans from the end; stopping before index 0 keeps the opening '[' from counting as the
	// closing bracket.
	for (int32_t i = cbLine - 1; i > 0; i--) {
		if (szLine[i] == ']')
			return 1;
		if (!molb::IsSpace(szLine[i]))
			return 0;
	}
	return 0;
}
