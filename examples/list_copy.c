/* list_copy.c - a small host program against the public C API: it opens the first
 * player, copies a host file to it, lists the current directory of the internal
 * flash (target M), and copies the file back from the player under a new name.
 *
 *   qmx560_list_copy HOSTFILE COPY
 *
 * With QMX560_SIM=DIR in the environment it works on the simulated player in DIR. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qmx560usb.h"

static int Fail(const char *lpszWhat) {
    fprintf(stderr, "%s failed: error %d (internal %d, system %u)\n", lpszWhat, QMX560_GetError(),
            QMX560_GetInternalError(), QMX560_GetWindowsError());
    return 1;
}

/* The name part of a host path, which becomes the file's name on the player. */
static const char *NamePart(const char *lpszPath) {
    const char *lpszSlash = strrchr(lpszPath, '/');
    return lpszSlash != NULL ? lpszSlash + 1 : lpszPath;
}

int main(int argc, char **argv) {
    HQMX560 hPlayer = NULL;
    QMX560_DRIVEINFO info;
    QMX560_ENTRY *lpFiles;
    int nFiles = 256, i, nFound = -1, nResult = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s HOSTFILE COPY\n", argv[0]);
        return 2;
    }
    QMX560_StartDLL();
    if (!QMX560_Open(&hPlayer)) return Fail("open");
    printf("player open, firmware %s\n", QMX560_GetFirmwareVersionString() ? QMX560_GetFirmwareVersionString() : "?");

    /* Host to device: the player names the file after the path's last part. */
    if (!QMX560_Download(NULL, hPlayer, QMX560_TARGET_M, argv[1])) {
        nResult = Fail("download");
        goto done;
    }

    /* The listing: one record per file. The player numbers its files itself; the
     * simulated player by their place among these records, which this example
     * takes as the index. */
    lpFiles = (QMX560_ENTRY *)calloc((size_t)nFiles, sizeof(QMX560_ENTRY));
    if (lpFiles == NULL || !QMX560_Refresh(hPlayer, QMX560_TARGET_M, &info, lpFiles, &nFiles)) {
        free(lpFiles);
        nResult = Fail("listing");
        goto done;
    }
    printf("%d files:\n", nFiles);
    for (i = 0; i < nFiles; ++i) {
        const char *lpszName = lpFiles[i].szLongFileName[0] ? lpFiles[i].szLongFileName : lpFiles[i].szName;
        printf("  %3d  %10u  %s\n", i, lpFiles[i].dwFileSize, lpszName);
        if (strcmp(lpszName, NamePart(argv[1])) == 0) nFound = i;
    }

    /* Device to host: by index, with the size from the listing. */
    if (nFound < 0) {
        fprintf(stderr, "%s is not in the listing\n", NamePart(argv[1]));
        nResult = 1;
    } else if (!QMX560_Upload(NULL, hPlayer, QMX560_TARGET_M, nFound, argv[2], NULL, lpFiles[nFound].dwFileSize,
                              QMX560_UPLOAD_PLAIN)) {
        nResult = Fail("upload");
    } else {
        printf("copied file %d back to %s\n", nFound, argv[2]);
    }
    free(lpFiles);
done:
    QMX560_Close(hPlayer);
    QMX560_Free(hPlayer);
    return nResult;
}
