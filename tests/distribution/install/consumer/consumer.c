/* consumer.c - a host program built against the installed library: it starts the
 * library on the simulated player that QMX560_SIM names and reads its firmware. */
#include <stdio.h>

#include <qmx560sim.h>
#include <qmx560usb.h>

int main(void) {
    HQMX560 hPlayer = NULL;
    QMX560_StartDLL();
    if (!QMX560_Open(&hPlayer)) {
        printf("no player: error %d\n", QMX560_GetError());
        return 1;
    }
    printf("firmware 0x%05X\n", QMX560_GetFirmwareVersion());
    QMX560_Close(hPlayer);
    QMX560_Free(hPlayer);
    return 0;
}
