/* download_loop.c - the library's own cost of sending files into one directory of
 * the player: QMX560_Download for each file given, after one change into the
 * directory. The measure that bench/run_client_batch_bench.sh holds the client's
 * put of the same files against. With --windows a window callback is in place, as
 * in any host that shows the progress windows (the client does: its progress line,
 * Ctrl-C as Cancel and the new file's index come from them); the library then
 * makes each transfer's window. With --delete COUNT it deletes the directory's
 * first COUNT files instead, one QMX560_Delete of index 0 each: what the player and
 * the library cost for a client's rm of as many files. With --list it lists the
 * directory once (one QMX560_RefreshEx with room for every entry): the floor of a
 * client's ls of it. With --times the files sent then take their host files'
 * modification times, as the client's put gives them: one listing of the directory
 * after the sends, then a QMX560_Rename of each file to its own name with its time.
 *
 *     download_loop [--windows [--times]] DIRNAME FILE...   (QMX560_SIM names the simulated player)
 *     download_loop --delete COUNT DIRNAME
 *     download_loop --list DIRNAME
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "qmx560usb.h"

/* A host's window callback that shows nothing and presses nothing. */
static int OnWindowEvent(void *lpContext, const QMX560_WINDOW_EVENT *lpEvent) {
    (void)lpContext;
    (void)lpEvent;
    return 0;
}

/* The files sent (argv[2] on) take their host files' times: one listing, then a
 * rename of each to its own name with the time, FAT packed in local time. */
static int GiveTimes(HQMX560 h, int argc, char **argv) {
    QMX560_DRIVEINFO info;
    QMX560_ENTRY *files = calloc(65552, sizeof *files), *subdirs = calloc(65552, sizeof *subdirs);
    int nFiles = 65552, nDirs = 65552, i, j;
    if (files == NULL || subdirs == NULL || !QMX560_RefreshEx(h, 0, &info, files, &nFiles, subdirs, &nDirs)) return 0;
    for (i = 2; i < argc; ++i) {
        const char *lpszBase = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
        struct stat st;
        struct tm local;
        if (stat(argv[i], &st) != 0 || localtime_r(&st.st_mtime, &local) == NULL) return 0;
        for (j = 0; j < nFiles; ++j) {
            const char *lpszName = files[j].szLongFileName[0] ? files[j].szLongFileName : files[j].szName;
            if (strcmp(lpszName, lpszBase) != 0) continue;
            files[j].wWrtDate = (unsigned short)((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
            files[j].wWrtTime = (unsigned short)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
            if (!QMX560_Rename(h, 0, j, lpszName, &files[j])) return 0;
            break;
        }
    }
    free(files);
    free(subdirs);
    return 1;
}

int main(int argc, char **argv) {
    HQMX560 h = NULL;
    QMX560_DRIVEINFO info;
    QMX560_ENTRY none, *dirs;
    int nFiles = 0, nDirs = 0, i, nCluster = -1, nDelete = -1, bList = 0, bTimes = 0;
    if (argc > 2 && strcmp(argv[1], "--list") == 0) {
        bList = 1;
        nDelete = 0;
        ++argv;
        --argc;
    } else if (argc > 1 && strcmp(argv[1], "--windows") == 0) {
        QMX560_SetWindowCallback(OnWindowEvent, NULL);
        ++argv;
        --argc;
        if (argc > 1 && strcmp(argv[1], "--times") == 0) {
            bTimes = 1;
            ++argv;
            --argc;
        }
    } else if (argc > 3 && strcmp(argv[1], "--delete") == 0) {
        nDelete = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < (nDelete >= 0 ? 2 : 3)) {
        fprintf(stderr, "usage: download_loop [--windows [--times]] DIRNAME FILE...\n       download_loop --delete COUNT DIRNAME\n"
                        "       download_loop --list DIRNAME\n");
        return 2;
    }
    QMX560_StartDLL();
    if (!QMX560_Open(&h)) {
        fprintf(stderr, "download_loop: no player\n");
        return 1;
    }
    /* The directory, from one listing of the root. */
    QMX560_ChangeDirectory(h, 0, 0);
    memset(&none, 0, sizeof none);
    QMX560_RefreshEx(h, 0, &info, &none, &nFiles, &none, &nDirs);
    nDirs = info.nDirsMet;
    dirs = calloc((size_t)nDirs + 1, sizeof *dirs);
    nFiles = 0;
    if (dirs == NULL || !QMX560_RefreshEx(h, 0, &info, &none, &nFiles, dirs, &nDirs)) return 1;
    for (i = 0; i < nDirs; ++i) {
        const char *lpszName = dirs[i].szLongFileName[0] ? dirs[i].szLongFileName : dirs[i].szName;
        if (strncmp(lpszName, argv[1], strlen(argv[1])) == 0) nCluster = (int)(dirs[i].dwFirstCluster & 0xFFFF);
    }
    free(dirs);
    if (nCluster < 0 || !QMX560_ChangeDirectory(h, 0, nCluster)) {
        fprintf(stderr, "download_loop: no directory %s\n", argv[1]);
        return 1;
    }
    if (bList) {
        QMX560_ENTRY *files = calloc(65552, sizeof *files), *subdirs = calloc(65552, sizeof *subdirs);
        nFiles = nDirs = 65552;
        if (files == NULL || subdirs == NULL || !QMX560_RefreshEx(h, 0, &info, files, &nFiles, subdirs, &nDirs)) return 1;
        printf("%d\n", nFiles);
        free(files);
        free(subdirs);
    }
    for (i = 0; i < nDelete; ++i)
        if (!QMX560_Delete(NULL, h, 0, 0, NULL)) {
            fprintf(stderr, "download_loop: delete %d failed (error %d)\n", i, QMX560_GetError());
            return 1;
        }
    for (i = 2; nDelete < 0 && i < argc; ++i)
        if (!QMX560_Download(NULL, h, 0, argv[i])) {
            fprintf(stderr, "download_loop: %s failed (error %d)\n", argv[i], QMX560_GetError());
            return 1;
        }
    if (bTimes && !GiveTimes(h, argc, argv)) {
        fprintf(stderr, "download_loop: the times could not be given (error %d)\n", QMX560_GetError());
        return 1;
    }
    QMX560_Close(h);
    QMX560_Free(h);
    return 0;
}
