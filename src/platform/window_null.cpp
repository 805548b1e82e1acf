// window_null.cpp - the window layer that shows nothing, and the window seam
// (the platform default is this layer wherever there are no Win32 windows).
#include "platform/seam.h"
#include "platform/window_layer.h"

namespace qmx560::platform {
namespace {

class NullWindowLayer final : public WindowLayer {
public:
    QMX560_HWND CreateDialog(int, QMX560_HWND, DialogProc, intptr_t) override { return nullptr; }
    void SetTitle(QMX560_HWND, const char *) override {}
    void SetItemText(QMX560_HWND, int, const char *) override {}
    void AddItemStyle(QMX560_HWND, int, uint32_t) override {}
    void SetBarRange(QMX560_HWND, int, uint32_t, uint32_t) override {}
    void SetBarPos(QMX560_HWND, int, uint32_t) override {}
    void Show(QMX560_HWND) override {}
    void Destroy(QMX560_HWND) override {}
    void Pump(QMX560_HWND) override {}
    int MessageBox(QMX560_HWND, const char *, const char *, uint32_t) override { return 1; }
};

NullWindowLayer g_nullWindows;
#if !defined(_WIN32)
Seam<WindowLayer> g_windows(g_nullWindows);
#endif

}  // namespace

WindowLayer &NullWindows() { return g_nullWindows; }

#if !defined(_WIN32)
WindowLayer &Windows() { return g_windows.Current(); }
WindowLayer *ReplaceWindows(WindowLayer *lpLayer) { return g_windows.Replace(lpLayer); }
#endif

}  // namespace qmx560::platform
