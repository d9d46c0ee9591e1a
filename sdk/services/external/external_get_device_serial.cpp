/*
 * Reads the device serial number into szSerial, kind 0 of ZEPAExternalGetSerialNumber.
 */
#include "zepa_external.h"

int ZEPAGetSerialNumber(char *szSerial, int cbSize)
{
	return ZEPAExternalGetSerialNumber(szSerial, cbSize, 0);
}
