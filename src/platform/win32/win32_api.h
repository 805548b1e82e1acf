// win32_api.h - the one way the Win32 platform layer includes the system headers:
// lean, without min/max, without the A/W name macros that would rename the
// window seam's own CreateDialog and MessageBox members, and without the file
// copy's PROGRESS_CANCEL, which is the progress record's Cancel flag here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateDialog
#undef MessageBox
#undef LoadString
#undef PROGRESS_CANCEL
