// failure_test.cpp - the client's failures: each kind's exit code and errno from
// the one table, a library failure classified by the error triple it was made
// with (not by the library's error state when it is caught), and the table's rows
// for one operation agreeing with its general rows on exit code and errno.
#include <gtest/gtest.h>

#include <cerrno>

#include "failure.h"
#include "messages.h"
#include "qmx560usb.h"

using namespace qmx560::cli;

TEST(CliFailures, EachKindHasItsExitCodeAndErrno) {
    struct Case {
        Failure failure;
        int nExit, nErrno;
    } cases[] = {
        {Failure{kExitUsage, "u"}, 1, EINVAL},
        {Failure{kExitNoPlayer, "p"}, 2, EIO},
        {Failure{kExitRefused, "r"}, 3, EIO},
        {Failure{kExitTransfer, "t"}, 4, EIO},
        {Failure{kExitHostFile, "h"}, 5, EIO},
        {Failure{kExitNotFound, "n"}, 6, ENOENT},
        {Failure{Fault::kExists, "e"}, 6, EEXIST},
        {Failure{Fault::kAmbiguous, "a"}, 6, EIO},
        {Failure{kExitInterrupted, "i"}, 130, EINTR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.failure.Exit(), c.nExit) << c.failure.Message();
        EXPECT_EQ(c.failure.Errno(), c.nErrno) << c.failure.Message();
        EXPECT_EQ(c.failure.Library(), nullptr);
    }
}

TEST(CliFailures, ALibraryFailureKeepsTheErrorItWasMadeWith) {
    QMX560_SetInternalError(QMX560INT_ERR_NO_EMPTY_BLOCK);  // error 5, the player's disk is full
    Failure failure("put a.mp3: the player's disk is full", LibraryError::Now(), Op::Put);
    // What runs after the call (a clean-up, a fresh listing) leaves another error state.
    QMX560_SetInternalError(0);
    QMX560_SetError(QMX560USB_ERR_USB);
    EXPECT_EQ(failure.Errno(), ENOSPC);
    EXPECT_EQ(failure.Exit(), kExitRefused);
    ASSERT_NE(failure.Library(), nullptr);
    EXPECT_EQ(failure.Library()->nInternal, QMX560INT_ERR_NO_EMPTY_BLOCK);

    struct Case {
        LibraryError error;
        int nExit, nErrno;
    } cases[] = {
        {{QMX560USB_ERR_DISKFULL, 0, 0}, 3, ENOSPC},
        {{QMX560USB_ERR_INTERNAL, QMX560INT_ERR_TOTAL_FILE_NUM, 0}, 3, ENOSPC},
        {{QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_PERMITTED, 0}, 3, EROFS},  // a read-only player
        {{QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, 0}, 3, EEXIST},
        {{QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_FOUND, 0}, 3, ENOENT},
        {{QMX560USB_ERR_INTERNAL, 7, 0}, 3, EIO},  // a code without a name
        {{QMX560USB_ERR_WINDOWS, 0, EACCES}, 5, EACCES},
        {{QMX560USB_ERR_WINDOWS, 0, 0}, 5, EIO},
        {{QMX560USB_ERR_FILE_TOOBIG, 0, 0}, 5, EFBIG},
        {{QMX560USB_ERR_UNSUPPORTED, 0, 0}, 3, EPERM},
        {{QMS560USB_ERR_INVALID_FILENAME, 0, 0}, 3, EINVAL},
        {{QMS560USB_ERR_USERBREAK, 0, 0}, 130, EINTR},
        {{QMX560USB_ERR_USB, 0, 0}, 4, EIO},
        {{QMX560USB_ERR_USB, 0, ENODATA}, 5, EIO},  // the host file failed once a send's data had begun
        {{QMX560USB_ERR_USB, 0, EIO}, 5, EIO},
        {{QMX560USB_ERR_NONE, 0, 0}, 4, EIO},  // a failure that recorded no reason is still one
        {{QMX560USB_ERR_DEVICE_OPEN, 0, 0}, 2, EIO},
        {{99, 0, 0}, 3, EIO},  // a code the client does not know
    };
    for (const Case &c : cases) {
        Failure library("x", c.error, Op::Any);
        EXPECT_EQ(library.Exit(), c.nExit) << c.error.nError << "/" << c.error.nInternal;
        EXPECT_EQ(library.Errno(), c.nErrno) << c.error.nError << "/" << c.error.nInternal;
    }
}

TEST(CliFailures, RowsForOneOperationAgreeWithTheGeneralRows) {
    // The sentence may be the operation's own; the exit code and the errno are the
    // codes', whatever the operation, and without a system code the exit code is
    // the library code's whatever the player's.
    for (int nOp = 0; nOp <= static_cast<int>(Op::Raw); ++nOp)
        for (int nError = -1; nError <= 17; ++nError)
            for (int nInternal = -1; nInternal <= 41; ++nInternal)
                for (unsigned int dwSystem : {0u, static_cast<unsigned int>(EACCES)}) {
                    const LibraryError error{nError, nInternal, dwSystem};
                    const Op op = static_cast<Op>(nOp);
                    EXPECT_EQ(FailureExit(Fault::kLibrary, op, &error), FailureExit(Fault::kLibrary, Op::Any, &error))
                        << nOp << ": " << nError << "/" << nInternal << "/" << dwSystem;
                    EXPECT_EQ(FailureErrno(Fault::kLibrary, op, &error),
                              FailureErrno(Fault::kLibrary, Op::Any, &error))
                        << nOp << ": " << nError << "/" << nInternal << "/" << dwSystem;
                    if (dwSystem == 0) {
                        EXPECT_EQ(FailureExit(Fault::kLibrary, op, &error), ExitCodeForError(nError));
                    }
                }
}
