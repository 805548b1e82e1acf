// window_ids.h - the dialog templates of the DLL's windows and the controls on
// them, as the client's Windows build tells them apart: the templates' numbers are
// the public header's (1009 progress, 144 delete, 101 format wait), Cancel is the
// press QMX560_WINDOW_PRESS_CANCEL names, and the controls are the windows' own
// (the DLL's resource script defines them; a test holds the two in step).
#pragma once

namespace qmx560::host::window_ids {

inline constexpr int kProgressTemplate = 1009;
inline constexpr int kDeleteTemplate = 144;
inline constexpr int kFormatWaitTemplate = 101;

inline constexpr int kCancel = 2;  // QMX560_WINDOW_PRESS_CANCEL
inline constexpr int kRate = 1002;
inline constexpr int kProgressBar = 1003;
inline constexpr int kPercent = 1004;
inline constexpr int kStatus = 1005;
inline constexpr int kIndex = 1006;
inline constexpr int kDeleteIndex = 1000;
inline constexpr int kDeleteName = 1017;

}  // namespace qmx560::host::window_ids
