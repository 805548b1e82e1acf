/* progress_cancel.c - a host program that draws the library's progress window
 * itself through the window callback, and presses Cancel half-way through a
 * download, as a user clicking the button would.
 *
 *   qmx560_progress_cancel HOSTFILE
 *
 * The download then fails with QMS560USB_ERR_USERBREAK, which the program checks.
 * With QMX560_SIM=DIR in the environment it works on the simulated player in DIR. */
#include <stdio.h>
#include <stdlib.h>

#include "qmx560usb.h"

typedef struct PROGRESS_STATE {
    int nPercent;   /* the last percentage the window showed */
    int bPressed;   /* Cancel was pressed */
} PROGRESS_STATE;

static int OnWindowEvent(void *lpContext, const QMX560_WINDOW_EVENT *lpEvent) {
    PROGRESS_STATE *lpState = (PROGRESS_STATE *)lpContext;
    switch (lpEvent->nKind) {
    case QMX560_WINDOW_EVENT_CREATED:
        printf("window %u: %s [%s] %s\n", lpEvent->dwWindowId, lpEvent->lpszTitle ? lpEvent->lpszTitle : "",
               lpEvent->lpszIndex ? lpEvent->lpszIndex : "", lpEvent->lpszStatus ? lpEvent->lpszStatus : "");
        break;
    case QMX560_WINDOW_EVENT_TEXT:
        if (lpEvent->nLine == QMX560_WINDOW_LINE_PERCENT) {
            printf("  %s\n", lpEvent->lpszText);
            lpState->nPercent = atoi(lpEvent->lpszText);
        } else if (lpEvent->nLine == QMX560_WINDOW_LINE_RATE && lpEvent->lpszText[0] != '\0') {
            printf("  rate %s\n", lpEvent->lpszText);
        }
        break;
    case QMX560_WINDOW_EVENT_DESTROYED:
        printf("window %u closed\n", lpEvent->dwWindowId);
        break;
    case QMX560_WINDOW_EVENT_MESSAGE_BOX:
        printf("message: %s\n", lpEvent->lpszText);
        return 1;
    case QMX560_WINDOW_EVENT_PUMP:
        if (lpState->nPercent >= 50 && !lpState->bPressed) {
            lpState->bPressed = 1;
            printf("  pressing Cancel\n");
            return QMX560_WINDOW_PRESS_CANCEL;
        }
        break;
    default:
        break;
    }
    return 0;
}

int main(int argc, char **argv) {
    HQMX560 hPlayer = NULL;
    PROGRESS_STATE state = {0, 0};
    int nResult = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: %s HOSTFILE\n", argv[0]);
        return 2;
    }
    QMX560_SetWindowCallback(OnWindowEvent, &state);
    QMX560_StartDLL();
    if (!QMX560_Open(&hPlayer)) {
        fprintf(stderr, "no player: error %d\n", QMX560_GetError());
        return 1;
    }
    if (QMX560_Download(NULL, hPlayer, QMX560_TARGET_M, argv[1])) {
        printf("the download ended before Cancel was seen\n");
    } else if (QMX560_GetError() == QMS560USB_ERR_USERBREAK && state.bPressed) {
        printf("cancelled at %d %%\n", state.nPercent);
        QMX560_DispError(NULL, 0, 0); /* shown through the callback */
        nResult = 0;
    } else {
        fprintf(stderr, "download failed: error %d\n", QMX560_GetError());
    }
    QMX560_Close(hPlayer);
    QMX560_Free(hPlayer);
    QMX560_SetWindowCallback(NULL, NULL);
    return nResult;
}
