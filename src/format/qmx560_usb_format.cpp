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

Status FormatWithProgress(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, bool bLowLevel) {
    if (!QMX560_SendCommandEx(hQMX560, nTarget, bLowLevel ? command::kFormatLowLevel : command::kFormat, nullptr, 0))
        return Status::Error(QMX560USB_ERR_USB);
    char szStatus[kStatusSize];
    platform::StringTable().Load(IDS_FORMATING, szStatus, sizeof szStatus);
    ProgressWindow window(hWnd, bLowLevel ? IDS_LOWLEVEL_FORMATING : IDS_FORMATING, -1, szStatus, 100);
    window.SetRange(0, 100, szStatus);

    int nPercent = 0;
    Status status;
    while (nPercent < 99 && status.Ok()) {
        window.Pump();
        status = AwaitAnswer(hQMX560, true);
        if (status.Ok()) nPercent = g_abPacket[kPercentOffset];
        window.Update(static_cast<uint32_t>(nPercent + 1), 0);
    }
    if (status.Ok()) status = AwaitAnswer(hQMX560, true);
    window.Destroy();
    return status;
}

Status FormatWithWaitWindow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) {
    if (!QMX560_SendCommand(hQMX560, nTarget, command::kFormatOld, nullptr, 0)) return Status::Error(QMX560USB_ERR_USB);
    platform::WindowLayer &windows = platform::Windows();
    QMX560_HWND hDlg = windows.CreateDialog(IDD_FORMAT_WAIT, hWnd, nullptr, 0);
    if (hDlg != nullptr) windows.Show(hDlg);
    PumpMessages(hDlg);
    Status status = AwaitAnswer(hQMX560, true);
    if (hDlg != nullptr) windows.Destroy(hDlg);
    return status;
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Format(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) try {
    QMX560_EXPORT_ENTRY;
    // A format that ends well clears the library error.
    if (g_dwFirmwareVersion >= kVersion1_2) return FinishClearing(FormatWithProgress(hWnd, hQMX560, nTarget, false));
    return FinishClearing(FormatWithWaitWindow(hWnd, hQMX560, nTarget));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_FormatLow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget) try {
    QMX560_EXPORT_ENTRY;
    if (g_dwFirmwareVersion < kVersion1_2) return Finish(Status::Error(QMX560USB_ERR_UNSUPPORTED));
    return FinishClearing(FormatWithProgress(hWnd, hQMX560, nTarget, true));
} QMX560_BOUNDARY(0)

}  // extern "C"
