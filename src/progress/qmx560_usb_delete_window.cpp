// qmx560_usb_delete_window.cpp - the delete window: the file's name and index,
// shown while a delete waits for the device; no procedure, so Cancel does nothing.
#include <cstdio>

#include "progress/qmx560_usb_progress.h"
#include "qmx560_texts.h"

namespace qmx560 {

QMX560_HWND CreateDeleteWindow(QMX560_HWND hOwner, int nIndex, const char *lpszName) {
    platform::WindowLayer &windows = platform::Windows();
    QMX560_HWND hDlg = windows.CreateDialog(IDD_DELETE, hOwner, nullptr, 0);
    if (hDlg) {
        char szIndex[30] = "";
        if (nIndex >= 0) std::snprintf(szIndex, sizeof szIndex, "%d", nIndex);
        windows.SetItemText(hDlg, IDC_DELETE_NAME, lpszName);
        windows.SetItemText(hDlg, IDC_DELETE_INDEX, szIndex);
        windows.Show(hDlg);
    }
    PumpMessages(hDlg);
    return hDlg;
}

void DestroyDeleteWindow(QMX560_HWND hDlg) {
    if (hDlg) platform::Windows().Destroy(hDlg);
}

}  // namespace qmx560
