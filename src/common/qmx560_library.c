/* qmx560_library.c - the shared library's own translation unit: every export
 * comes from the core archive linked whole into it. */
#include "qmx560usb.h"
