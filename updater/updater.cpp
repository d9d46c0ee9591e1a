// The updater command: checks an unpacked update package against the running
// appliance, rewrites its boot flash and migrates its configuration.
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int opt;
	while ((opt = getopt(argc, argv, "hgv:")) != -1) {
		switch (opt) {
		case 'g':
		case 'v':
			break;
		case 'h':
			puts("Zepa firmware updater");
			puts("updater [-h][-g][-v vol]");
			puts(" -g: for group update");
			puts(" -v: specify an avaible volume for upgrade task.");
			return 0;
		default:
			syslog(LOG_ERR, "updater: invalid option [%c]\n", opt);
			return -1;
		}
	}
	// The update phases land with the update driver; until then nothing is touched.
	fputs("updater: this build carries no update phases yet\n", stderr);
	return 1;
}
