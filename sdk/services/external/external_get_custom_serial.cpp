/*
 * Reads the custom serial number into szSerial, kind 1 of ZEPAExternalGetSerialNumber.
 */
#include "zepa_external.h"

int ZEPAGetCustomSerialNumber(char *szSerial, int cbSize)
{
	return ZEPAExternalGetSerialNumber(szSerial, cbSize, 1);
}
