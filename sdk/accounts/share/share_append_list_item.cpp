#include "share_private.h"

void ShareAppendListItem(std::string &out, std::string_view item)
{
	/* Samba splits list items at blanks too: a quoted name stays one name */
	if (item.find_first_of(" \t") == std::string_view::npos) {
		out += item;
		return;
	}
	out += '"';
	out += item;
	out += '"';
}
