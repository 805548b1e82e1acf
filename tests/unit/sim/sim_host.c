/* sim_host.c - a host program of the shared library that knows nothing of the
 * simulation: with QMX560_SIM set in its environment it finds the player, opens
 * it, checks its firmware version (hexadecimal argument, 14300 when none) and
 * closes it. Exit status 0 when all of that worked.
 *
 * "sim_host --status" only starts the library and exits with what the attach of
 * the player found (QMX560SIM_GetAttachStatus), after printing it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qmx560sim.h"
#include "qmx560usb.h"

int main(int argc, char **argv) {
    unsigned int dwExpected;
    unsigned int dwVendorId = 0, dwProductId = 0, dwUniqueId = 0, dwVersion;
    HQMX560 hQMX560 = NULL;

    if (argc > 1 && strcmp(argv[1], "--status") == 0) {
        QMX560_StartDLL();
        printf("attach status %d\n", QMX560SIM_GetAttachStatus());
        return QMX560SIM_GetAttachStatus();
    }
    dwExpected = argc > 1 ? (unsigned int)strtoul(argv[1], NULL, 16) : 0x14300;
    QMX560_StartDLL();
    if (!QMX560_TestConnectionEx(NULL, &dwVendorId, &dwProductId, &dwUniqueId)) {
        fprintf(stderr, "no player found\n");
        return 1;
    }
    printf("found %04X:%04X unique id %u\n", dwVendorId, dwProductId, dwUniqueId);
    if (!QMX560_Open(&hQMX560)) {
        fprintf(stderr, "open failed, error %d\n", QMX560_GetError());
        return 1;
    }
    dwVersion = QMX560_GetFirmwareVersion();
    printf("firmware \"%s\" = 0x%X\n", QMX560_GetFirmwareVersionString() ? QMX560_GetFirmwareVersionString() : "(null)",
           dwVersion);
    QMX560_Close(hQMX560);
    QMX560_Free(hQMX560);
    QMX560_ExitDLL();
    if (dwVersion != dwExpected) {
        fprintf(stderr, "expected firmware 0x%X\n", dwExpected);
        return 1;
    }
    return 0;
}
