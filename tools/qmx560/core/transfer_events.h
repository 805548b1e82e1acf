// transfer_events.h - the library's windows as the qmx560 client meets them, the
// one window callback of the run: which call that moves data runs (named in the
// client's words) and how far it is, the index of the file a download made,
// Cancel pressed after Ctrl-C or when an observer asks, and the library's message
// boxes held back. What shows the progress (the terminal's line) and what serves
// a running transfer's data (the mount) learn of it through the hooks here; the
// data path never reaches either.
#pragma once

#include <functional>
#include <string>

namespace qmx560::cli {

// Shows transfers as they go; told on the library's thread.
class TransferDisplay {
public:
    virtual ~TransferDisplay() = default;
    // A call that moves data begins: strLabel names it, qwBytes is its size (0: it
    // is not counted in bytes).
    virtual void Began(const std::string &strLabel, unsigned long long qwBytes) = 0;
    // It moved on: dFraction of it is done (0 as a window of it is shown).
    virtual void Moved(double dFraction) = 0;
    virtual void Ended() = 0;
    // A batch of nFiles transfers of qwBytes in all, a transfer of it that did not
    // happen (skipped or failed), and its end.
    virtual void BatchBegan(int nFiles, unsigned long long qwBytes) = 0;
    virtual void BatchSkipped(unsigned long long qwBytes) = 0;
    virtual void BatchEnded() = 0;
    // Of the batch's files, nEncodes are made on this computer first, beside the
    // transfers (sync --transcode's encodes), and nEnded of those have ended; the
    // batch's bytes are now qwBytes (an encoding's size is known once it is made).
    virtual void BatchEncoded(int /*nEnded*/, int /*nEncodes*/, unsigned long long /*qwBytes*/) {}
    // No transfer runs: the batch waits for the file strLabel names to be made; ""
    // when it waits no more.
    virtual void BatchWaiting(const std::string & /*strLabel*/) {}
};

// Puts the client's window callback in place; lpDisplay (null: none) shows the
// transfers from then on.
void InstallTransferEvents(TransferDisplay *lpDisplay);

// Around one library call that moves data: strLabel names it in the client's words,
// qwBytes is its size (0 when it is not counted in bytes: only the percentage shows).
void BeginTransfer(const std::string &strLabel, unsigned long long qwBytes = 0);
void EndTransfer();
// The index the first transfer window since BeginTransfer showed (a download shows
// the index the player gave the new file), -1 when none was shown: the player then
// took no data.
int TransferIndex();
// How far the call that moves data is, from 0 to 1 (as its window last showed).
double TransferFraction();

// A batch of nFiles transfers of qwBytes in all, until EndBatch. A transfer that did
// not happen (skipped or failed) is counted with BatchSkip, so the count stays true.
void BeginBatch(int nFiles, unsigned long long qwBytes);
void BatchSkip(unsigned long long qwBytes);
void EndBatch();
// Of the batch's files, nEncodes are encoded beside its transfers, nEnded of them
// so far, its bytes now qwBytes; and the batch waiting for one of them (strLabel
// names it, "" when it waits no more).
void BatchEncoded(int nEnded, int nEncodes, unsigned long long qwBytes);
void BatchWaiting(const std::string &strLabel);

// The hook of a program that serves the data of a running transfer to others (the
// mount): called on the library's thread whenever the transfer moves on; returning
// true asks the transfer to stop, as Cancel does. Empty: none.
void SetTransferObserver(std::function<bool()> observer);

// Message boxes between the two calls are not shown: EndCapture returns the last one's text.
void BeginCapture();
std::string EndCapture();

}  // namespace qmx560::cli
