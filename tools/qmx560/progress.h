// progress.h - the qmx560 client's terminal progress: the one-line display of a
// transfer, drawn from the library's window events on standard error, Ctrl-C as
// the Cancel button, the library's message boxes, and capturing a message box's
// text instead of showing it.
#pragma once

#include <string>

namespace qmx560::cli {

// Puts the client's window callback in place: progress lines on a terminal, Cancel
// pressed after Ctrl-C, message boxes on standard error.
void InstallWindowCallback(bool bQuiet);

// Around a call that shows windows: a progress window whose status line reads
// strLibraryStatus shows strShown instead (put sends through an interim path).
void BeginProgress(const std::string &strLibraryStatus, const std::string &strShown);
void EndProgress();
// The index the first progress window since BeginProgress showed, -1 for none.
int ProgressTransferIndex();

// Message boxes between the two calls are not shown: EndCapture returns the last one's text.
void BeginCapture();
std::string EndCapture();

// A status text shortened in its middle to at most nWidth columns, keeping the last
// path component when it fits ("/music/.../song.mp3").
std::string ShortenMiddle(const std::string &text, size_t nWidth);

// One progress line as the progress window shows it: title, index, status, bar,
// percentage and rate, fitted into nColumns.
struct ProgressView {
    std::string strTitle;
    int nIndex = -1;          // negative: none
    std::string strStatus;
    int nPercent = -1;        // negative: not known yet
    std::string strPercent;   // the window's percentage text ("37 %", "3 / 10")
    std::string strRate;      // the window's rate text ("1.04 MB/s"), may be empty
};
std::string RenderProgress(const ProgressView &view, size_t nColumns);

}  // namespace qmx560::cli
