/* import_link_test.c - a host program in C that links QMX560USB.dll through its
 * import library and the public header alone, the two __stdcall exports called
 * by their C names. Exits 0 when every call reached the DLL. */
#include <stdio.h>
#include <windows.h>

#include "qmx560usb.h"

int main(void) {
    static const unsigned char abStream[4] = {1, 2, 3, 4};
    HMODULE hLoaded = GetModuleHandleA("QMX560USB.dll");
    int nEx2 = QMX560_SendCommandEx2(NULL, 99, 0x4446, NULL, 0);
    int nExIrregular = QMX560_SendCommandExIrregular(NULL, 99, 0x4446, 0, NULL, 0, abStream, 4);
    QMX560_SetError(13);
    printf("module %p/%p, SendCommandEx2 %d, SendCommandExIrregular %d, error %d\n", (void *)hLoaded,
           (void *)QMX560_GetModuleHandle(), nEx2, nExIrregular, QMX560_GetError());
    return hLoaded != NULL && (HMODULE)QMX560_GetModuleHandle() == hLoaded && nEx2 == 0 && nExIrregular == 0 &&
                   QMX560_GetError() == 13
               ? 0
               : 1;
}
