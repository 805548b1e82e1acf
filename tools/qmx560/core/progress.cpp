// progress.cpp - the terminal progress line of the qmx560 client, a display of the
// transfer events (see progress.h).
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "formats.h"
#include "host.h"
#include "interrupts.h"
#include "transfer_events.h"

namespace qmx560::cli {

namespace {

constexpr double kRedrawSeconds = 0.1;  // ten redraws a second at most

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The line on standard error, redrawn as the transfer moves on.
class TerminalProgress : public TransferDisplay {
public:
    void Began(const std::string &strLabel, unsigned long long qwBytes) override {
        m_bActive = true;
        m_bWaiting = false;
        m_strLabel = strLabel;
        m_qwBytes = qwBytes;
        m_dStart = Now();
        m_dFraction = 0;
        if (m_batch.bActive) ++m_batch.nStarted;
    }
    void Moved(double dFraction) override {
        m_dFraction = dFraction;
        Draw();
    }
    // The call's line is cleared: the report of what was done follows.
    void Ended() override {
        ClearLine();
        if (m_bActive && m_batch.bActive) m_batch.qwFinished += m_qwBytes;
        m_bActive = false;
    }
    void BatchBegan(int nFiles, unsigned long long qwBytes) override {
        m_batch = Batch{};
        m_batch.bActive = true;
        m_batch.nFiles = nFiles;
        m_batch.qwTotal = qwBytes;
        m_batch.dStart = Now();
    }
    void BatchSkipped(unsigned long long qwBytes) override {
        if (!m_batch.bActive) return;
        ++m_batch.nStarted;
        m_batch.qwFinished += qwBytes;
    }
    void BatchEnded() override {
        if (m_bWaiting) ClearLine();
        m_bWaiting = false;
        m_batch = Batch{};
    }
    void BatchEncoded(int nEnded, int nEncodes, unsigned long long qwBytes) override {
        if (!m_batch.bActive) return;
        m_batch.nEncoded = nEnded;
        m_batch.nEncodes = nEncodes;
        m_batch.qwTotal = qwBytes;
        Draw();
    }
    // Between transfers: the line names what the batch waits for, with the batch's figures.
    void BatchWaiting(const std::string &strLabel) override {
        if (m_bActive || !m_batch.bActive) return;
        if (strLabel.empty()) {
            if (m_bWaiting) ClearLine();
            m_bWaiting = false;
            return;
        }
        m_bWaiting = true;
        m_strLabel = strLabel;
        m_qwBytes = 0;
        m_dFraction = 0;
        Draw();
    }

private:
    struct Batch {
        bool bActive = false;
        int nFiles = 0;
        int nStarted = 0;                   // transfers begun or skipped so far
        unsigned long long qwTotal = 0;
        unsigned long long qwFinished = 0;  // bytes of the transfers that ended or were skipped
        double dStart = 0;
        int nEncoded = 0, nEncodes = 0;     // files encoded beside the transfers: ended, in all
    };

    ProgressView CurrentView(double dNow) const {
        ProgressView view;
        view.strLabel = m_strLabel;
        double dFraction = m_dFraction;
        view.nPercent = static_cast<int>(dFraction * 100);
        view.qwTotal = m_qwBytes;
        view.qwDone = static_cast<unsigned long long>(dFraction * static_cast<double>(m_qwBytes));
        double dElapsed = dNow - m_dStart;
        double dDone = static_cast<double>(view.qwDone), dLeft = static_cast<double>(view.qwTotal - view.qwDone);
        double dLeftFraction = 1 - dFraction;
        if (m_batch.bActive) {
            view.nFile = m_batch.nStarted;
            view.nFiles = m_batch.nFiles;
            view.qwBatchTotal = m_batch.qwTotal;
            view.qwBatchDone = m_batch.qwFinished + view.qwDone;
            if (view.qwBatchDone > view.qwBatchTotal) view.qwBatchDone = view.qwBatchTotal;
            dElapsed = dNow - m_batch.dStart;
            dDone = static_cast<double>(view.qwBatchDone);
            dLeft = static_cast<double>(view.qwBatchTotal - view.qwBatchDone);
            dLeftFraction = view.qwBatchTotal > 0 ? dLeft / static_cast<double>(view.qwBatchTotal) : 1;
        }
        if (dElapsed > 0.05) {
            if (dDone > 0) {
                view.dRate = dDone / dElapsed;
                view.dSecondsLeft = dLeft / view.dRate;
            } else if (view.qwTotal == 0 && dFraction > 0) {
                view.dSecondsLeft = dElapsed * dLeftFraction / dFraction;  // counted in percent only
            }
        }
        if (m_batch.bActive && m_batch.nEncodes > 0) {
            view.nEncoded = m_batch.nEncoded;
            view.nEncodes = m_batch.nEncodes;
            // The encodes go on beside the transfers: the batch ends with the slower of the two.
            if (m_batch.nEncoded > 0 && m_batch.nEncoded < m_batch.nEncodes) {
                const double dEncodesLeft = dElapsed * (m_batch.nEncodes - m_batch.nEncoded) / m_batch.nEncoded;
                if (dEncodesLeft > view.dSecondsLeft) view.dSecondsLeft = dEncodesLeft;
            }
        }
        if (m_bWaiting) {
            // No file of its own: the batch's share done.
            view.nPercent = view.qwBatchTotal > 0 ? static_cast<int>(100 * dDone / static_cast<double>(view.qwBatchTotal))
                                                  : 0;
        }
        return view;
    }

    // At most ten times a second.
    void Draw() {
        if (!m_bActive && !m_bWaiting) return;
        double dNow = Now();
        if (m_dLastDraw >= 0 && dNow - m_dLastDraw < kRedrawSeconds) return;
        m_dLastDraw = dNow;
        std::string strLine = RenderProgress(CurrentView(dNow), host::TerminalColumns() - 1);
        std::fprintf(stderr, "\r%s", strLine.c_str());
        std::fflush(stderr);
        m_nShown = strLine.size();
        SetShownLine(m_nShown);
    }

    // Overwritten with spaces: a Windows console shows terminal codes as they are.
    void ClearLine() {
        if (m_nShown > 0) {
            std::fprintf(stderr, "\r%s\r", std::string(m_nShown, ' ').c_str());
            std::fflush(stderr);
        }
        m_nShown = 0;
        SetShownLine(0);
    }

    bool m_bActive = false;
    bool m_bWaiting = false;  // no transfer runs: the batch waits for a file to be made
    std::string m_strLabel;
    unsigned long long m_qwBytes = 0;
    double m_dStart = 0;
    double m_dFraction = 0;
    size_t m_nShown = 0;  // the columns of the line drawn, 0: none
    double m_dLastDraw = -1;
    Batch m_batch;
};

}  // namespace

void InstallWindowCallback(bool bQuiet) {
    // The line only where standard output and standard error are a terminal.
    static TerminalProgress s_terminal;
    bool bTerminal = !bQuiet && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    InstallTransferEvents(bTerminal ? &s_terminal : nullptr);
}

std::string HumanSize(unsigned long long qwBytes) {
    static const char kUnits[] = "BKMGTPE";
    if (qwBytes < 1024) return std::to_string(qwBytes) + "B";
    double dValue = static_cast<double>(qwBytes);
    size_t nUnit = 0;
    while (dValue >= 1024 && nUnit + 1 < sizeof kUnits - 1) {
        dValue /= 1024;
        ++nUnit;
    }
    char szText[32];
    // One decimal below 10, as ls -h; rounding up may reach the next unit.
    if (dValue < 9.95)
        std::snprintf(szText, sizeof szText, "%.1f%c", dValue, kUnits[nUnit]);
    else if (dValue < 1023.5 || nUnit + 2 >= sizeof kUnits)
        std::snprintf(szText, sizeof szText, "%.0f%c", dValue, kUnits[nUnit]);
    else
        std::snprintf(szText, sizeof szText, "1.0%c", kUnits[nUnit + 1]);
    return szText;
}

namespace {

std::string Clock(double dSeconds) {
    if (dSeconds < 0) return "--:--";
    unsigned long long n = static_cast<unsigned long long>(dSeconds + 0.5);
    char szText[32];
    if (n >= 100ull * 3600) return ">99h";
    if (n >= 3600)
        std::snprintf(szText, sizeof szText, "%llu:%02llu:%02llu", n / 3600, n / 60 % 60, n % 60);
    else
        std::snprintf(szText, sizeof szText, "%llu:%02llu", n / 60, n % 60);
    return szText;
}

std::string Padded(const std::string &strText, size_t nWidth, bool bLeft) {
    if (strText.size() >= nWidth) return strText;
    std::string strPad(nWidth - strText.size(), ' ');
    return bLeft ? strText + strPad : strPad + strText;
}

// "SOURCE -> DEST" shortened: the source in its middle (its file name kept), the
// destination whole while it takes at most half the room.
std::string ShortenOperands(const std::string &strLabel, size_t nWidth) {
    size_t nArrow = strLabel.rfind(" -> ");
    if (strLabel.size() <= nWidth || nArrow == std::string::npos) return ShortenMiddle(strLabel, nWidth);
    std::string strTail = strLabel.substr(nArrow);
    if (strTail.size() * 2 > nWidth) return ShortenMiddle(strLabel, nWidth);
    return ShortenMiddle(strLabel.substr(0, nArrow), nWidth - strTail.size()) + strTail;
}

// "put SOURCE -> DEST" shortened: the verb whole (while four columns are left for
// the rest), then the operands.
std::string ShortenLabel(const std::string &strLabel, size_t nWidth) {
    size_t nVerb = strLabel.find(' ');
    if (strLabel.size() > nWidth && nVerb != std::string::npos && nVerb + 1 + 4 <= nWidth)
        return strLabel.substr(0, nVerb + 1) + ShortenOperands(strLabel.substr(nVerb + 1), nWidth - nVerb - 1);
    return ShortenOperands(strLabel, nWidth);
}

}  // namespace

std::string RenderProgress(const ProgressView &view, size_t nColumns) {
    // The figures, each in a field of fixed width: done/total, percentage, rate, time left.
    // (A total stays as it is while its transfer or batch runs: it needs no padding.)
    std::string strBytes = view.qwTotal > 0 ? Padded(HumanSize(view.qwDone), 5, false) + "/" + HumanSize(view.qwTotal)
                                            : "";
    int nPercent = view.nPercent < 0 ? 0 : view.nPercent > 100 ? 100 : view.nPercent;
    std::string strPercent = Padded(std::to_string(nPercent) + "%", 4, false);
    std::string strRate = view.qwTotal > 0 || view.nFiles > 0
                              ? Padded(view.dRate > 0 ? HumanSize(static_cast<unsigned long long>(view.dRate)) : "-", 5,
                                       false) + "/s"
                              : "";
    std::string strLeft = Padded(Clock(view.dSecondsLeft), 8, false) + " left";
    std::string strBatch;
    if (view.nFiles > 0) {
        std::string strCount = std::to_string(view.nFiles);
        std::string strEncoded;
        size_t nEncodedWidth = 0;
        if (view.nEncodes > 0) {
            // "encoded 3/12, sent 5/20 40M/120M": the files encoded beside, then those sent.
            const std::string strEncodes = std::to_string(view.nEncodes);
            strEncoded = "encoded " + Padded(std::to_string(view.nEncoded), strEncodes.size(), false) + "/" +
                         strEncodes + ", sent ";
            nEncodedWidth = strEncoded.size();
        }
        strBatch = "[" + strEncoded + Padded(std::to_string(view.nFile), strCount.size(), false) + "/" + strCount +
                   " " + HumanSize(view.qwBatchDone) + "/" + HumanSize(view.qwBatchTotal) + "]";
        // of one width throughout, padded in front
        strBatch = Padded(strBatch, nEncodedWidth + strCount.size() * 2 + 14, false);
    }
    // What does not fit goes, least needed first; the label keeps ten columns at least.
    std::string *lpFields[] = {&strBatch, &strBytes, &strPercent, &strRate, &strLeft};
    std::string *lpDropOrder[] = {&strLeft, &strRate, &strBatch, &strBytes, &strPercent};
    constexpr size_t kLabelMin = 10;
    auto Width = [&] {
        size_t n = 0;
        for (std::string *lpField : lpFields)
            if (!lpField->empty()) n += 1 + lpField->size();
        return n;
    };
    for (std::string *lpField : lpDropOrder) {
        if (Width() + kLabelMin <= nColumns) break;
        lpField->clear();
    }
    std::string strRight;
    for (std::string *lpField : lpFields)
        if (!lpField->empty()) strRight += " " + *lpField;
    size_t nLabel = nColumns > strRight.size() ? nColumns - strRight.size() : 0;
    std::string strLine = Padded(ShortenLabel(Printable(view.strLabel), nLabel), nLabel, true) + strRight;
    if (strLine.size() > nColumns) strLine.resize(nColumns);
    return strLine;
}

std::string ShortenMiddle(const std::string &text, size_t nWidth) {
    static const std::string kEllipsis = "...";
    if (text.size() <= nWidth) return text;
    if (nWidth <= kEllipsis.size()) return text.substr(0, nWidth);
    size_t nSlash = text.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0) {
        std::string strLast = text.substr(nSlash);  // with its "/"
        if (strLast.size() + kEllipsis.size() < nWidth) {
            size_t nHead = nWidth - kEllipsis.size() - strLast.size();
            return text.substr(0, nHead) + kEllipsis + strLast;
        }
    }
    size_t nKeep = nWidth - kEllipsis.size();
    size_t nHead = nKeep / 2;
    size_t nTail = nKeep - nHead;
    return text.substr(0, nHead) + kEllipsis + text.substr(text.size() - nTail);
}

}  // namespace qmx560::cli
