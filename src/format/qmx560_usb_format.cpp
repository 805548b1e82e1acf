// qmx560_usb_format.cpp - formatting a medium of the player: the two-letter
// commands with their percentage answers under the progress window (firmware 1.2
// and later), and the one-letter command with its single answer under the small
// "Format" wait window (older firmware, ordinary format only).
#include "common/qmx560_boundary.h"
#include "platform/texts.h"
#include "platform/window_layer.h"
#include "progress/qmx560_usb_progress.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

constexpr int kStatusSize = 64;
constexpr int kPercentOffset = kAnswerDataOffset;  // a progress answer's one data byte

int FormatWithProgress(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, bool bLowLevel) {
    if (!QMX560_SendCommandEx(hQMX560, nTarget, bLowLevel ? command::kFormatLowLevel : command::kFormat, nullptr, 0)) {
        QMX560_SetError(QMX560USB_ERR_USB);
        return 0;
    }
    char szStatus[kStatusSize];
    platform::StringTable().Load(IDS_FORMATING, szStatus, sizeof szStatus);
    ProgressWindow window(hWnd, bLowLevel ? IDS_LOWLEVEL_FORMATING : IDS_FORMATING, -1, szStatus, 100);
    window.SetRange(0, 100, szStatus);

    int nPercent = 0, nError = 0;
    while (nPercent < 99 && nError == 0) {
        window.Pump();
        Outcome outcome = AwaitAnswer(hQMX560, true);
        if (outcome == Outcome::kAnswered) nPercent = g_abPacket[kPercentOffset];
        else nError = static_cast<int>(outcome);
        window.Update(static_cast<uint32_t>(nPercent + 1), 0);
    }
    if (nError == 0) nError = static_cast<int>(AwaitAnswer(hQMX560, true));
    window.Destroy();
    QMX560_SetError(nError);
    return nError == 0 ? 1 : 0;
}

int FormatWithWaitWindow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) {
    if (!QMX560_SendCommand(hQMX560, nTarget, command::kFormatOld, nullptr, 0)) {
        QMX560_SetError(QMX560USB_ERR_USB);
        return 0;
    }
    platform::WindowLayer &windows = platform::Windows();
    QMX560_HWND hDlg = windows.CreateDialog(IDD_FORMAT_WAIT, hWnd, nullptr, 0);
    if (hDlg != nullptr) windows.Show(hDlg);
    PumpMessages(hDlg);
    int nError = static_cast<int>(AwaitAnswer(hQMX560, true));
    if (hDlg != nullptr) windows.Destroy(hDlg);
    QMX560_SetError(nError);
    return nError == 0 ? 1 : 0;
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Format(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) try {
    QMX560_EXPORT_ENTRY;
    if (g_dwFirmwareVersion >= kVersion1_2) return FormatWithProgress(hWnd, hQMX560, nTarget, false);
    return FormatWithWaitWindow(hWnd, hQMX560, nTarget);
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_FormatLow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) try {
    QMX560_EXPORT_ENTRY;
    if (g_dwFirmwareVersion < kVersion1_2) {
        QMX560_SetError(QMX560USB_ERR_UNSUPPORTED);
        return 0;
    }
    return FormatWithProgress(hWnd, hQMX560, nTarget, true);
} QMX560_BOUNDARY(0)

}  // extern "C"
