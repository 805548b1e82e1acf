/* qmx560_library.c - the shared library's own translation unit: every export
 * comes from the layers' objects linked into it (see the top-level CMakeLists.txt). */
#include "qmx560usb.h"
