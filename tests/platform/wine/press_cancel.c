/* press_cancel.c - the user of another program's progress window: waits for a
 * top-level window with the given title whose percentage line has reached the
 * given value, and clicks its Cancel button as a user does (BM_CLICK on the
 * button, which the window's own message pump then turns into its command).
 * The program that owns the window needs nothing of its own for it.
 *
 *   qmx560_press_cancel TITLE PERCENT [SECONDS]
 *
 * Exit status: 0 after the click, 1 when no such window reached PERCENT within
 * SECONDS (30 by default), 2 for a wrong command line. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qmx560_texts.h"

typedef struct FOUND {
    const char *lpszTitle;
    HWND hDlg;
} FOUND;

static BOOL CALLBACK OnWindow(HWND hWnd, LPARAM lParam) {
    FOUND *lpFound = (FOUND *)lParam;
    char szTitle[128];
    if (!IsWindowVisible(hWnd) || GetWindowTextA(hWnd, szTitle, sizeof szTitle) == 0) return TRUE;
    if (strcmp(szTitle, lpFound->lpszTitle) != 0 || GetDlgItem(hWnd, IDC_CANCEL) == NULL) return TRUE;
    lpFound->hDlg = hWnd;
    return FALSE;
}

/* The window's percentage line as a number ("37 %" is 37), or -1. The line is
 * asked for with a time-out: its program answers only while it pumps. */
static int Percent(HWND hDlg) {
    char szText[32] = "";
    DWORD_PTR dwCopied = 0;
    HWND hLine = GetDlgItem(hDlg, IDC_PERCENT);
    if (hLine == NULL ||
        !SendMessageTimeoutA(hLine, WM_GETTEXT, sizeof szText, (LPARAM)szText, SMTO_ABORTIFHUNG, 1000, &dwCopied))
        return -1;
    if (szText[0] < '0' || szText[0] > '9') return -1;
    return atoi(szText);
}

int main(int argc, char **argv) {
    FOUND found;
    int nPercent, nSeconds;
    DWORD dwStart;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s TITLE PERCENT [SECONDS]\n", argv[0]);
        return 2;
    }
    nPercent = atoi(argv[2]);
    nSeconds = argc == 4 ? atoi(argv[3]) : 30;
    dwStart = GetTickCount();
    while (GetTickCount() - dwStart < (DWORD)nSeconds * 1000) {
        found.lpszTitle = argv[1];
        found.hDlg = NULL;
        EnumWindows(OnWindow, (LPARAM)&found);
        if (found.hDlg != NULL) {
            int nNow = Percent(found.hDlg);
            if (nNow >= nPercent) {
                PostMessageA(GetDlgItem(found.hDlg, IDC_CANCEL), BM_CLICK, 0, 0);
                printf("clicked Cancel in \"%s\" at %d %%\n", argv[1], nNow);
                return 0;
            }
        }
        Sleep(20);
    }
    fprintf(stderr, "no window \"%s\" reached %d %% within %d s\n", argv[1], nPercent, nSeconds);
    return 1;
}
