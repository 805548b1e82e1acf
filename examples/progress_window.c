/* progress_window.c - a Windows host program that shows the library's own
 * progress window: it registers the progress bar's window class with
 * InitCommonControlsEx, opens the first player and copies a host file to it.
 * The DLL shows the window titled "Downloading" with the percentage, the rate
 * and a Cancel button; when the user presses Cancel the download stops, and the
 * program says which error that left and what the player holds now.
 *
 *   qmx560_progress_window HOSTFILE
 *
 * Exit status: 0 when the whole file was sent, 3 when Cancel stopped it, 1 for
 * another failure, 2 for a wrong command line. Link it with comctl32 besides the
 * import library. With QMX560_SIM=DIR in the environment it works on the
 * simulated player in DIR; QMX560_SIM_BUS=full gives that player a full-speed
 * bus, so that a file of a few megabytes takes long enough to press Cancel. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include "qmx560usb.h"

/* The name part of a host path, which becomes the file's name on the player. */
static const char *NamePart(const char *lpszPath) {
    const char *lpszName = lpszPath, *p;
    for (p = lpszPath; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') lpszName = p + 1;
    return lpszName;
}

/* Whether the current directory of the player's flash holds a file of this
 * name: 1 or 0, or -1 when its listing failed or came incomplete. */
static int PlayerHolds(HQMX560 hPlayer, const char *lpszName) {
    static QMX560_ENTRY aFiles[256];
    QMX560_DRIVEINFO info;
    int nFiles = 256, i;
    if (!QMX560_Refresh(hPlayer, QMX560_TARGET_M, &info, aFiles, &nFiles) || info.nSlotsMissing != 0) return -1;
    for (i = 0; i < nFiles; ++i) {
        const char *lpszFile = aFiles[i].szLongFileName[0] ? aFiles[i].szLongFileName : aFiles[i].szName;
        if (lstrcmpiA(lpszFile, lpszName) == 0) return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    INITCOMMONCONTROLSEX controls;
    HQMX560 hPlayer = NULL;
    int nResult;

    if (argc != 2) {
        fprintf(stderr, "usage: %s HOSTFILE\n", argv[0]);
        return 2;
    }
    /* Without the progress bar's class the DLL cannot create its window, and a
     * long operation runs to its end with no window and no Cancel. */
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    if (!InitCommonControlsEx(&controls)) {
        fprintf(stderr, "the progress bar's window class cannot be registered\n");
        return 1;
    }

    QMX560_StartDLL();
    if (!QMX560_Open(&hPlayer)) {
        fprintf(stderr, "no player: error %d\n", QMX560_GetError());
        return 1;
    }
    printf("sending %s; press Cancel in the progress window to stop\n", argv[1]);
    fflush(stdout);
    /* The window has no owner here; a program with a main window passes it. The
     * call pumps this thread's messages while it works, so the window answers. */
    if (QMX560_Download(NULL, hPlayer, QMX560_TARGET_M, argv[1])) {
        printf("the whole file was sent\n");
        nResult = 0;
    } else if (QMX560_GetError() == QMS560USB_ERR_USERBREAK) {
        /* Cancel: the player was sent the abort request and nothing more of the
         * file. What it keeps of the part it received is the player's own
         * choice, so look. */
        int nHolds = PlayerHolds(hPlayer, NamePart(argv[1]));
        printf("cancelled: error %d, QMS560USB_ERR_USERBREAK\n", QMS560USB_ERR_USERBREAK);
        if (nHolds < 0)
            printf("the player's listing could not be read whole, so what it holds is not known\n");
        else if (nHolds)
            printf("the player holds a partial %s: delete it or send it again\n", NamePart(argv[1]));
        else
            printf("the player holds no part of %s\n", NamePart(argv[1]));
        nResult = 3;
    } else {
        /* QMX560_DispError(NULL, 0, 0) would show the same in a message box. */
        fprintf(stderr, "download failed: error %d (internal %d, system %u)\n", QMX560_GetError(),
                QMX560_GetInternalError(), QMX560_GetWindowsError());
        nResult = 1;
    }
    QMX560_Close(hPlayer);
    QMX560_Free(hPlayer);
    return nResult;
}
