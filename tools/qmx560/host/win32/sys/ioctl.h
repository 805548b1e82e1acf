// sys/ioctl.h - the one terminal request the qmx560 client makes on Windows: the
// console's width (TIOCGWINSZ), from the console screen buffer (platform_win32.cpp).
#pragma once

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};
#define TIOCGWINSZ 0x5413

#ifdef __cplusplus
extern "C"
#endif
int ioctl(int fd, unsigned long nRequest, ...);
