/* hello.c - a first host program: starts the library through its C API, shows the
 * error texts it would display, and sends one command packet if a player is there. */
#include <stdio.h>

#include "qmx560usb.h"

int main(void) {
    HQMX560 hPlayer = NULL;
    QMX560_StartDLL();
    if (QMX560_Open(&hPlayer)) {
        printf("player opened, firmware %s (0x%05X)\n",
               QMX560_GetFirmwareVersionString() ? QMX560_GetFirmwareVersionString() : "unknown",
               QMX560_GetFirmwareVersion());
        QMX560_Close(hPlayer);
        QMX560_Free(hPlayer);
    } else {
        printf("no player opened: error %d\n", QMX560_GetError());
    }
    return 0;
}
