#include <stdlib.h>

#include "zepa_user_db.h"

char UserSaltChar(int n)
{
	static const char kAlphabet[] =
		"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
	// |n| mod 64 without overflowing on the most negative int
	unsigned v = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
	return kAlphabet[v % 64];
}
