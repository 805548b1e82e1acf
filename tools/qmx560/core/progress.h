// progress.h - the qmx560 client's terminal progress: one line on standard error
// in the client's own words ("put song.mp3 -> /Music"), with the bytes done and in
// all, the percentage, the rate and the time left, and for a batch the file count
// and the batch's bytes (with the files encoded beside the transfers: how many of
// those ended, and the time left of the slower of the two); drawn from the library's window events at most ten times
// a second, fitted to the terminal's width, and only when standard output and
// standard error are terminals: a display of the transfer events.
#pragma once

#include <string>

namespace qmx560::cli {

// Puts the client's window callback in place (transfer_events.h): the progress
// line on a terminal (never with bQuiet), Cancel pressed after Ctrl-C, message
// boxes held back.
void InstallWindowCallback(bool bQuiet);

// A size in human units, as ls -h shows it: "900B", "1.2K", "45M", "2.0G".
std::string HumanSize(unsigned long long qwBytes);

// What one line shows.
struct ProgressView {
    std::string strLabel;
    unsigned long long qwDone = 0, qwTotal = 0;  // qwTotal 0: bytes not counted
    int nPercent = 0;
    double dRate = 0;        // bytes a second, 0: not known yet
    double dSecondsLeft = -1;  // negative: not known yet
    int nFile = 0, nFiles = 0;  // the batch: this file's number (from 1) and the count; 0: no batch
    unsigned long long qwBatchDone = 0, qwBatchTotal = 0;
    int nEncoded = 0, nEncodes = 0;  // the batch's files encoded beside it: ended, and in all; 0: none
};
// The line for nColumns columns: exactly nColumns wide (padded), the label
// shortened in its middle, the figures in fields of fixed width so that nothing
// moves from one redraw to the next; the figures that do not fit are left out.
std::string RenderProgress(const ProgressView &view, size_t nColumns);

// A text shortened in its middle to at most nWidth columns, keeping the last path
// component when it fits ("/music/.../song.mp3").
std::string ShortenMiddle(const std::string &text, size_t nWidth);

}  // namespace qmx560::cli
