// qmx560_window_events.h - the window callback of the client's Windows build: the
// same call as the library's extension, served by the client itself from the
// DLL's own windows (platform_win32.cpp).
#pragma once

#include "qmx560usb.h"

void QMX560_SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext);
