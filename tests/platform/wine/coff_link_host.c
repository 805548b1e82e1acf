/* coff_link_host.c - a host without a C runtime, linked the way Microsoft's
 * linker links (lld-link, /nodefaultlib) through the COFF import library
 * QMX560USB.lib of the zip: the two __stdcall calls by their C names and plain
 * __cdecl calls. Its entry point returns 0 when every call reached the DLL. */
#include "qmx560usb.h"
int start(void) {
    static const unsigned char abStream[4] = {1, 2, 3, 4};
    QMX560_SetError(13);
    if (QMX560_SendCommandEx2(NULL, 99, 0x4446, NULL, 0) != 0) return 2;
    if (QMX560_SendCommandExIrregular(NULL, 99, 0x4446, 0, NULL, 0, abStream, 4) != 0) return 3;
    return QMX560_GetError() == 13 && QMX560_GetModuleHandle() != NULL ? 0 : 1;
}
