// dll_host_test.cpp - QMX560USB.dll as a host application meets it: loaded with
// LoadLibraryA, every export found by its exact name with GetProcAddress, the
// two __stdcall exports called with their own signature, the load entry point's
// module handle, the string table and dialog templates in the DLL's resources,
// and the message boxes of the old-driver warning and of QMX560_DispError
// (closed by a CBT hook, their texts read back); with QMX560_SIM set, the
// simulated player through the DLL. The simulated cases run in a process of
// their own (wine_checks.sh runs DllSimulated.* apart), since starting the
// library with or without the simulation is once per process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qmx560_texts.h"
#include "text_rows.h"
#include "qmx560usb.h"
#include "win32_test_support.h"

namespace qmx560::wine {
namespace {

// Every export name of the DLL, from its .def file.
const char *const kExportNames[] = {
#include "qmx560_export_names.inc"
};

HMODULE Library() { return LoadedDll(); }

template <class Function>
Function Export(const char *lpszName) {
    return DllExport<Function>(lpszName);
}

class Dll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Library(), nullptr) << "LoadLibraryA: error " << ::GetLastError(); }
};

TEST_F(Dll, EveryExportIsFoundByItsExactName) {
    ASSERT_EQ(sizeof kExportNames / sizeof kExportNames[0], 58u);
    for (const char *lpszName : kExportNames)
        EXPECT_NE(::GetProcAddress(Library(), lpszName), nullptr) << lpszName;
    for (const char *lpszName : {"QMX560_SendCommandEx2", "QMX560_SendCommandEx2@20", "_QMX560_SendCommandEx2",
                                 "QMX560_SendCommandExIrregular", "QMX560_SendCommandExIrregular@32",
                                 "DllMain", "OnLibraryLoad"})
        EXPECT_EQ(::GetProcAddress(Library(), lpszName), nullptr) << lpszName << " is not exported";
}

TEST_F(Dll, LoadEntryPointKeptTheModuleHandle) {
    auto lpGetModuleHandle = Export<QMX560_HMODULE (*)()>("QMX560_GetModuleHandle");
    ASSERT_NE(lpGetModuleHandle, nullptr);
    EXPECT_EQ(lpGetModuleHandle(), Library());
}

// Calls a function with 32-bit arguments and returns the bytes its arguments
// still take on the stack after it returned: 0 when the function pops them
// (__stdcall), all of them when the caller must (__cdecl).
extern "C" uint32_t qmx560_CallMeasuringStack(void *lpFunction, const uint32_t *lpArgs, int nArgs, int *lpnResult);
asm(R"(
    .text
    .globl _qmx560_CallMeasuringStack
_qmx560_CallMeasuringStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    movl %esp, %ebx
    movl 16(%ebp), %ecx
    movl 12(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl 20(%ebp), %edx
    movl %eax, (%edx)
    movl %ebx, %eax
    subl %esp, %eax
    movl %ebx, %esp
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

TEST_F(Dll, TheTwoDecoratedExportsAreStdcallAndTheOthersCdecl) {
    // An unknown target (99) is refused before anything is sent: result 0.
    const uint32_t adwEx2[] = {0, 99, 0x4446, 0, 0};
    const uint32_t adwExIrregular[] = {0, 99, 0x4446, 0, 0, 0, 0, 0};
    struct Case {
        const char *lpszName;
        const uint32_t *lpArgs;
        int nArgs;
        uint32_t dwLeftOnStack;
    } cases[] = {
        {"_QMX560_SendCommandEx2@20", adwEx2, 5, 0},
        {"_QMX560_SendCommandExIrregular@32", adwExIrregular, 8, 0},
        {"QMX560_SendCommandEx", adwEx2, 5, 20},
        {"QMX560_SendCommandIrregular", adwExIrregular, 8, 32},
    };
    for (const Case &c : cases) {
        void *lpFunction = reinterpret_cast<void *>(::GetProcAddress(Library(), c.lpszName));
        ASSERT_NE(lpFunction, nullptr) << c.lpszName;
        int nResult = -1;
        EXPECT_EQ(qmx560_CallMeasuringStack(lpFunction, c.lpArgs, c.nArgs, &nResult), c.dwLeftOnStack) << c.lpszName;
        EXPECT_EQ(nResult, 0) << c.lpszName;
    }

    // And through their C signatures, as a host's header declares them.
    auto lpEx2 = Export<int(__stdcall *)(HQMX560, int, int, const void *, int)>("_QMX560_SendCommandEx2@20");
    auto lpExIrregular = Export<int(__stdcall *)(HQMX560, int, int, int, const void *, int, const void *, int)>(
        "_QMX560_SendCommandExIrregular@32");
    ASSERT_NE(lpEx2, nullptr);
    ASSERT_NE(lpExIrregular, nullptr);
    const unsigned char abStream[4] = {1, 2, 3, 4};
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(lpEx2(nullptr, 7, 0x4446, nullptr, 0), 0);
        EXPECT_EQ(lpExIrregular(nullptr, -3, 0x4446, 0, nullptr, 0, abStream, 4), 0);
    }
}

TEST_F(Dll, StringTableHoldsEveryTextOfTheTextTable) {
    for (const TextRow &row : kTexts) {
        char szText[600] = {};
        EXPECT_EQ(::LoadStringA(Library(), row.nId, szText, sizeof szText), static_cast<int>(std::strlen(row.lpszText)));
        EXPECT_STREQ(szText, row.lpszText) << "string " << row.nId;
    }
}

TEST_F(Dll, DialogTemplatesAreInTheDllsResources) {
    ASSERT_TRUE(RegisterProgressClass());
    for (const TemplateLayout *lpLayout : {&ProgressTemplate(), &DeleteTemplate(), &FormatWaitTemplate()}) {
        ExpectTemplateResource(Library(), *lpLayout);
        HWND hDlg = ::CreateDialogParamA(Library(), MAKEINTRESOURCEA(lpLayout->nTemplateId), nullptr, nullptr, 0);
        ExpectDialogMatches(hDlg, *lpLayout);
        if (hDlg != nullptr) ::DestroyWindow(hDlg);
    }
}

TEST_F(Dll, OldDriverWarningIsShownOnceWhenTheDriverIsMissing) {
    auto lpStart = Export<void (*)()>("QMX560_StartDLL");
    ASSERT_NE(lpStart, nullptr);
    MessageBoxCatcher catcher;
    lpStart();
    lpStart();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].caption, "Warning - VERSION");
    EXPECT_EQ(catcher.boxes[0].text,
              "You are using version WinDriver v0.0 (< 6.00)\nPlease use WinDriver 6.0 or higher version");
    EXPECT_EQ(catcher.boxes[0].hOwner, nullptr);
    EXPECT_EQ(catcher.boxes[0].hIcon, ::LoadIconA(nullptr, IDI_EXCLAMATION));
}

std::string SystemText(DWORD dwCode) {
    char *lpszText = nullptr;
    if (::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, dwCode, 0x400, reinterpret_cast<char *>(&lpszText), 0, nullptr) == 0)
        return "(no system text)";
    std::string text = lpszText;
    ::LocalFree(lpszText);
    return text;
}

TEST_F(Dll, DispErrorShowsItsTextsInAnErrorBox) {
    auto lpDispError = Export<void (*)(QMX560_HWND, int, unsigned int)>("QMX560_DispError");
    auto lpSetError = Export<void (*)(int)>("QMX560_SetError");
    auto lpSetInternalError = Export<void (*)(int)>("QMX560_SetInternalError");
    ASSERT_NE(lpDispError, nullptr);
    ASSERT_NE(lpSetError, nullptr);
    ASSERT_NE(lpSetInternalError, nullptr);
    HWND hOwner = ::CreateWindowExA(0, "Static", "host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::string defaultCaption = DefaultMessageBoxCaption();

    struct Case {
        int nRecorded, nInternal, nShown;
        unsigned int dwWindowsError;
        DWORD dwLastError;  // the thread's last error at the call
        std::string expected;
    } cases[] = {
        {0, 0, 0, 0, 0, "QMX560 No Error"},
        {0, 0, 4, 0, 0, "QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value"},
        {4, 0, 0, 0, 0, "QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value"},
        {0, 14, 5, 0, 0, "QMX560USB_ERR_INTERNAL - QMX560INT_ERR_ECC"},
        {0, 7, 5, 0, 0, "QMX560USB_ERR_INTERNAL(7)"},
        {0, -1, 5, 0, 0, "QMX560USB_ERR_INTERNAL(-1)"},
        {0, 0, 15, 0, 0, "QMX560 Unknown Error(15)"},
        {0, 0, 6, ERROR_FILE_NOT_FOUND, 0, SystemText(ERROR_FILE_NOT_FOUND)},
        {0, 0, 6, 0, ERROR_ACCESS_DENIED, SystemText(ERROR_ACCESS_DENIED)},
        {0, 0, 6, 0x2000FFFFu, 0, "System Internal Errors(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("shown " + std::to_string(c.nShown) + ", expected " + c.expected);
        lpSetInternalError(c.nInternal);  // records error 5 as well
        lpSetError(c.nRecorded);
        MessageBoxCatcher catcher;
        ::SetLastError(c.dwLastError);
        lpDispError(hOwner, c.nShown, c.dwWindowsError);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].text, c.expected);
        EXPECT_EQ(catcher.boxes[0].caption, defaultCaption);
        EXPECT_EQ(catcher.boxes[0].hOwner, hOwner);
        EXPECT_EQ(catcher.boxes[0].hIcon, ::LoadIconA(nullptr, IDI_HAND));
    }
    EXPECT_NE(SystemText(ERROR_FILE_NOT_FOUND), "(no system text)");
    ::DestroyWindow(hOwner);
}

// ---- the simulated player through the DLL ----

class DllSimulated : public Dll {
protected:
    void SetUp() override {
        Dll::SetUp();
        char szTemp[MAX_PATH];
        ::GetTempPathA(sizeof szTemp, szTemp);
        folder = std::string(szTemp) + "qmx560-sim-" + std::to_string(::GetCurrentProcessId());
        // The DLL reads the C runtime's environment, which this program shares.
        ASSERT_EQ(_putenv_s("QMX560_SIM", folder.c_str()), 0);
        ASSERT_EQ(_putenv_s("QMX560_SIM_FIRMWARE", "1.20"), 0);
    }
    // The unique id the folder keeps; 0 when it keeps none.
    unsigned int KeptId() const {
        unsigned int dwId = 0;
        if (FILE *lpFile = std::fopen((folder + "\\unique-id").c_str(), "r")) {
            if (std::fscanf(lpFile, "%u", &dwId) != 1) dwId = 0;
            std::fclose(lpFile);
        }
        return dwId;
    }
    std::string folder;
};

TEST_F(DllSimulated, StartFindsTheDriverOpenReadsTheFirmwareVersion) {
    auto lpStart = Export<void (*)()>("QMX560_StartDLL");
    auto lpOpen = Export<int (*)(HQMX560 *)>("QMX560_Open");
    auto lpClose = Export<void (*)(HQMX560)>("QMX560_Close");
    auto lpFree = Export<void (*)(HQMX560)>("QMX560_Free");
    auto lpIsValid = Export<int (*)(HQMX560)>("QMX560_IsValidHandle");
    auto lpVersion = Export<unsigned int (*)()>("QMX560_GetFirmwareVersion");
    auto lpVersionText = Export<const char *(*)()>("QMX560_GetFirmwareVersionString");
    auto lpTestEx = Export<int (*)(HQMX560, unsigned int *, unsigned int *, unsigned int *)>("QMX560_TestConnectionEx");
    ASSERT_TRUE(lpStart && lpOpen && lpClose && lpFree && lpIsValid && lpVersion && lpVersionText && lpTestEx);

    MessageBoxCatcher catcher;
    lpStart();
    EXPECT_TRUE(catcher.boxes.empty()) << "no old-driver warning under driver 6.02";

    unsigned int dwVendorId = 0, dwProductId = 0, dwUniqueId = 0;
    EXPECT_EQ(lpTestEx(nullptr, &dwVendorId, &dwProductId, &dwUniqueId), 1);
    EXPECT_EQ(dwVendorId, 0x11BBu);
    EXPECT_EQ(dwProductId, 0x9003u);
    EXPECT_NE(dwUniqueId, 0u);
    EXPECT_EQ(dwUniqueId, KeptId()) << "the unique id the folder keeps";

    HQMX560 hPlayer = nullptr;
    ASSERT_EQ(lpOpen(&hPlayer), 1);
    EXPECT_EQ(lpIsValid(hPlayer), 1);
    EXPECT_EQ(lpVersion(), 0x12000u);
    ASSERT_NE(lpVersionText(), nullptr);
    std::string versionText = lpVersionText();
    EXPECT_EQ(versionText.substr(versionText.size() - 5), " 1.20") << versionText;
    lpClose(hPlayer);
    EXPECT_EQ(lpIsValid(hPlayer), 0);
    lpFree(hPlayer);
}

}  // namespace
}  // namespace qmx560::wine
