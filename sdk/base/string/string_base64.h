/* Private to the Base64 functions of the string family (RFC 4648 alphabet). */
#ifndef MOLB_STRING_BASE64_H
#define MOLB_STRING_BASE64_H

inline constexpr char kBase64Alphabet[] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* The six-bit value of an alphabet character, or -1 (also for the pad '='). */
inline int Base64Value(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

#endif
