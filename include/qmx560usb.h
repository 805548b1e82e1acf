/*
 * qmx560usb.h - the public C interface of the QMX560USB client library.
 *
 * The library drives a portable audio player built on the QMX560 chip over USB:
 * it opens the player, sends its command packets, lists, copies, renames and
 * deletes files and directories, formats the media, upgrades the firmware,
 * manages the font and reads raw medium data.
 *
 * Conventions shared by every call:
 *  - Operations return 1 for success and 0 for failure; why a call failed is
 *    left in the error state (QMX560_GetError, QMX560_GetWindowsError,
 *    QMX560_GetInternalError). Errors are sticky: success does not clear them,
 *    except in the two format calls.
 *  - All state is process-wide; drive the library from one thread at a time and
 *    keep one device open at a time.
 *  - "Download" means host to device, "upload" device to host.
 *  - Host names and paths are 8-bit texts in the host's code page.
 */
#ifndef QMX560USB_H
#define QMX560USB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- linkage ---------------------------------------------------------- */

#if defined(_WIN32)
#  if defined(QMX560USB_DEF_EXPORTS)
#    define QMX560USB_API  /* the DLL's export names come from its .def file alone */
#  elif defined(QMX560USB_BUILD)
#    define QMX560USB_API __declspec(dllexport)
#  else
#    define QMX560USB_API __declspec(dllimport)
#  endif
#  define QMX560USB_STDCALL __stdcall
#else
#  if defined(QMX560USB_BUILD)
#    define QMX560USB_API __attribute__((visibility("default")))
#  else
#    define QMX560USB_API
#  endif
#  define QMX560USB_STDCALL
#endif

/* The extensions of this library (QMX560_GetErrorText, QMX560_GetDriverVersion
 * and QMX560_SetWindowCallback with its records) are declared for the builds that
 * have them: every build but the Windows DLL, whose export table holds the
 * library's original calls alone. QMX560USB_EXTENSIONS is defined where they are. */
#if !defined(_WIN32) || defined(QMX560USB_BUILD)
#  define QMX560USB_EXTENSIONS 1
#endif

/* ---- handles ---------------------------------------------------------- */

/* Opaque device handle: the library's record of the open device. */
typedef struct QMX560_DEVICE *HQMX560;

/* A window handle (the Win32 HWND) owning the library's windows; may be null. */
typedef struct HWND__ *QMX560_HWND;

/* The library's own module handle (the Win32 HINSTANCE of the DLL). */
typedef struct HINSTANCE__ *QMX560_HMODULE;

/* ---- library error codes (QMX560_GetError) ---------------------------- */

#define QMX560USB_ERR_NONE                  0
#define QMX560USB_ERR_DEVICEDRIVER_OPEN     1  /* the driver's device file cannot be opened */
#define QMX560USB_ERR_DEVICEDRIVER_VERSION  2  /* the legacy driver registered no device */
#define QMX560USB_ERR_DEVICE_OPEN           3  /* not set by the library */
#define QMX560USB_ERR_USB                   4  /* transfer failed or timed out */
#define QMX560USB_ERR_INTERNAL              5  /* device refusal; see QMX560_GetInternalError */
#define QMX560USB_ERR_WINDOWS               6  /* host file failure; see QMX560_GetWindowsError */
#define QMX560USB_ERR_MEMORY_ALLOC          7
#define QMX560USB_ERR_FILE_TOOBIG           8  /* host file of 4 GiB or more */
#define QMX560USB_ERR_DISKFULL              9  /* the device has no room for the file */
#define QMX560USB_ERR_FORMAT               10  /* not set by the library */
#define QMX560USB_ERR_UNSUPPORTED          11  /* firmware too old, or an unknown upload mode */
#define QMX560USB_ERR_NODISK               12  /* not set by the library */
#define QMS560USB_ERR_INVALID_FILENAME     13
#define QMS560USB_ERR_USERBREAK            14  /* Cancel pressed in a progress window */
#define QMX560USB_ERR_ERASE_DENIED         15  /* firmware erase refused with reason "D" */
#define QMS560USB_ERR_VERIFY               16  /* firmware erase refused with reason "X" or "Y" */

/* ---- device-internal error codes (QMX560_GetInternalError) ------------ */

#define QMX560INT_ERR_MALFORMED           (-1) /* answer not well framed, or an unknown status */
#define QMX560INT_ERR_UNKNOWN               0
#define QMX560INT_ERR_FLASH_STATUS          1
#define QMX560INT_ERR_CARD_NOT_DETECTED     2
#define QMX560INT_ERR_CARD_CHANGED          3
#define QMX560INT_ERR_NOT_ERASED            4
#define QMX560INT_ERR_NOT_FORMATTED         5
#define QMX560INT_ERR_INVALID_MBR           6
#define QMX560INT_ERR_INVALID_FAT           8
#define QMX560INT_ERR_INVALID_NAME          9
#define QMX560INT_ERR_INVALID_HANDLE       10
#define QMX560INT_ERR_INVALID_PARAM        11
#define QMX560INT_ERR_NO_EMPTY_BLOCK       12
#define QMX560INT_ERR_INVALID_BLOCK        13
#define QMX560INT_ERR_ECC                  14
#define QMX560INT_ERR_FILE_OPENED          15
#define QMX560INT_ERR_FILE_EXIST           16
#define QMX560INT_ERR_TOTAL_FILE_NUM       17
#define QMX560INT_ERR_EOF                  18
#define QMX560INT_ERR_FILE_NOT_OPENED      19
#define QMX560INT_ERR_FILE_NOT_EXIST       20
#define QMX560INT_ERR_NOT_FOUND            21
#define QMX560INT_ERR_ROOT_DIR             22
#define QMX560INT_ERR_NOT_PERMITTED        24
#define QMX560INT_ERR_OUT_OF_MEMORY        25
#define QMX560INT_ERR_SYSTEM_PARAMETER     26
#define QMX560INT_ERR_INTERNAL             27
#define QMX560INT_ERR_MMC                  28
#define QMX560INT_ERR_CANNOT_FORMATTING    29
#define QMX560INT_ERR_ENCODER_FILE_SYSTEM  30
#define QMX560INT_ERR_GET_USED_BLOCK       31
#define QMX560INT_ERR_USB_SEND             32
#define QMX560INT_ERR_USB_RECEIVE          33
#define QMX560INT_ERR_OVER_MAX_DRIVE       34
#define QMX560INT_ERR_INVALID_ADDRESS      35
#define QMX560INT_ERR_DEVICE_ID            36
#define QMX560INT_ERR_REOPEN_FILE          37
#define QMX560INT_NOT_IMPLEMENTED          38
#define QMX560INT_FONT_BLOCK_CHAIN         40

/* ---- target indexes ---------------------------------------------------- */

#define QMX560_TARGET_G   (-2)  /* firmware upgrade, start command */
#define QMX560_TARGET_C   (-1)  /* firmware upgrade, erase and write */
#define QMX560_TARGET_M     0
#define QMX560_TARGET_S     1
#define QMX560_TARGET_U     2   /* the font target */

/* ---- records exchanged with the host ------------------------------------ */

/* One file or directory of a listing (300 bytes, integers little-endian). */
typedef struct QMX560_ENTRY {
    char           szName[9];          /*   0: 8 name bytes as stored, space-padded, NUL */
    char           szExt[4];           /*   9: 3 extension bytes as stored, NUL */
    unsigned char  bAttr;              /*  13 */
    unsigned char  bReserved;          /*  14 */
    unsigned char  bLongNameError;     /*  15: bit 0 - long-name entries out of order */
    unsigned char  bCrtTimeTenth;      /*  16 */
    unsigned char  bUnused17;          /*  17: not written */
    unsigned short wCrtTime;           /*  18 */
    unsigned short wCrtDate;           /*  20 */
    unsigned short wLstAccDate;        /*  22 */
    unsigned short wWrtTime;           /*  24 */
    unsigned short wWrtDate;           /*  26 */
    unsigned int   dwFirstCluster;     /*  28 */
    unsigned int   dwFileSize;         /*  32 */
    char           szLongFileName[261];/*  36: long name in the host code page, or empty */
    unsigned char  abUnused297[3];     /* 297: not written */
} QMX560_ENTRY;

/* The listing's summary (24 bytes). */
typedef struct QMX560_DRIVEINFO {
    int nFileCount;     /* F, the file count of the listing header */
    int nValue1;        /* the header's first further value */
    int nValue2;        /* the header's second further value */
    int nReserved;      /* always 0 */
    int nFilesMet;      /* file entries met in the slots, stored or not */
    int nDirsMet;       /* directory entries met (QMX560_RefreshEx), else 0 */
} QMX560_DRIVEINFO;

/* The font the player holds (dwFontSize at offset 264). */
typedef struct QMX560_FONTINFO {
    char         szFontName[261];
    unsigned char abUnused261[3];
    unsigned int dwFontSize;
} QMX560_FONTINFO;

/* The medium information: bytes 0-31 of the device's answer as received
 * (framing and status included), bytes 32-58 zero. */
typedef struct QMX560_MEDIUMINFO {
    unsigned char abAnswer[32];
    unsigned char abZero[27];
} QMX560_MEDIUMINFO;

/* Upload modes of QMX560_Upload. */
#define QMX560_UPLOAD_PLAIN   0
#define QMX560_UPLOAD_MVF     1
#define QMX560_UPLOAD_ADPCM   2

/* ---- library ------------------------------------------------------------ */

QMX560USB_API void QMX560_StartDLL(void);
QMX560USB_API void QMX560_ExitDLL(void);
QMX560USB_API QMX560_HMODULE QMX560_GetModuleHandle(void);
QMX560USB_API void QMX560_SetTimeout(unsigned int dwReadTimeout, unsigned int dwWriteTimeout);
QMX560USB_API void QMX560_SetUserUSBID(unsigned int dwVendorId, unsigned int dwProductId);

/* ---- device --------------------------------------------------------------- */

QMX560USB_API int  QMX560_Open(HQMX560 *lphQMX560);
QMX560USB_API int  QMX560_OpenEx(HQMX560 *lphQMX560, unsigned int dwVendorId,
                                 unsigned int dwProductId, unsigned int dwUniqueId);
QMX560USB_API void QMX560_Close(HQMX560 hQMX560);
QMX560USB_API void QMX560_Free(HQMX560 hQMX560);
QMX560USB_API int  QMX560_IsValidHandle(HQMX560 hQMX560);
QMX560USB_API int  QMX560_GetOpenUSBInfo(HQMX560 hQMX560, unsigned int *lpdwVendorId,
                                         unsigned int *lpdwProductId, unsigned int *lpdwUniqueId);
QMX560USB_API unsigned int QMX560_GetUniqueID(unsigned int dwVendorId, unsigned int dwProductId,
                                              unsigned int *lpdwUniqueIds, unsigned int dwCapacity);
QMX560USB_API int  QMX560_SendUSB(HQMX560 hQMX560, const void *lpBuffer, unsigned int dwLength);
QMX560USB_API int  QMX560_RecvUSB(HQMX560 hQMX560, void *lpBuffer, unsigned int dwLength);

/* ---- discovery ---------------------------------------------------------- */

QMX560USB_API int QMX560_TestConnectionEx(HQMX560 hQMX560, unsigned int *lpdwVendorId,
                                          unsigned int *lpdwProductId, unsigned int *lpdwUniqueId);
QMX560USB_API int QMX560_TestConnection(void);

/* ---- command packets ---------------------------------------------------- */
/* Each sender builds its 512-byte packet(s) in the library's one packet buffer and
 * returns 1 when the transport took every packet whole, 0 otherwise; none of them
 * records an error or reads an answer. A target index outside -2..2, and an
 * irregular command with an empty stream, are refused without sending (0). */

QMX560USB_API int QMX560_SendCommandNone(HQMX560 hQMX560, int bCommand, const void *lpData, int nLen);
QMX560USB_API int QMX560_SendCommand(HQMX560 hQMX560, int nTarget, int bSubCode,
                                     const void *lpData, int nLen);
QMX560USB_API int QMX560_SendCommandEx(HQMX560 hQMX560, int nTarget, int wSubCode,
                                       const void *lpData, int nLen);
/* exported as _QMX560_SendCommandEx2@20 on 32-bit Windows */
QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandEx2(HQMX560 hQMX560, int nTarget, int wSubCode,
                                                           const void *lpData, int nLen);
QMX560USB_API int QMX560_SendCommandIrregular(HQMX560 hQMX560, int nTarget, int bSubCode,
                                              int nHeaderLen, const void *lpHead, int nHeadLen,
                                              const void *lpStream, int nStreamLen);
/* exported as _QMX560_SendCommandExIrregular@32 on 32-bit Windows */
QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandExIrregular(HQMX560 hQMX560, int nTarget,
                                              int wSubCode, int nHeaderLen,
                                              const void *lpHead, int nHeadLen,
                                              const void *lpStream, int nStreamLen);

/* ---- error state and display -------------------------------------------- */

QMX560USB_API int          QMX560_GetError(void);
QMX560USB_API void         QMX560_SetError(int nError);
QMX560USB_API unsigned int QMX560_GetWindowsError(void);
QMX560USB_API void         QMX560_SetWindowsError(unsigned int dwWindowsError);
QMX560USB_API int          QMX560_GetInternalError(void);
QMX560USB_API void         QMX560_SetInternalError(int nInternalError);
QMX560USB_API void         QMX560_DispError(QMX560_HWND hWnd, int nError, unsigned int dwWindowsError);

#ifdef QMX560USB_EXTENSIONS
QMX560USB_API int          QMX560_GetErrorText(char *lpszBuffer, int nSize);
#endif

/* ---- file system ------------------------------------------------------- */

QMX560USB_API int QMX560_Refresh(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                 QMX560_ENTRY *lpEntries, int *lpnCount);
QMX560USB_API int QMX560_RefreshEx(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                   QMX560_ENTRY *lpFiles, int *lpnFiles,
                                   QMX560_ENTRY *lpDirectories, int *lpnDirectories);
QMX560USB_API int QMX560_Download(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, const char *lpszPath);
QMX560USB_API int QMX560_Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                const char *lpszPath, const char *lpszStatus,
                                unsigned int dwSize, int nMode);
QMX560USB_API int QMX560_Delete(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                const char *lpszName);
QMX560USB_API int QMX560_Rename(HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszNewName,
                                const QMX560_ENTRY *lpEntry);
QMX560USB_API int QMX560_Replace(HQMX560 hQMX560, int nTarget, int nIndex1, int nIndex2);
QMX560USB_API int QMX560_GetMediumInfo(HQMX560 hQMX560, int nTarget, QMX560_MEDIUMINFO *lpInfo);
QMX560USB_API int QMX560_ChangeDirectory(HQMX560 hQMX560, int nTarget, int cluster);
QMX560USB_API int QMX560_MakeDirectory(HQMX560 hQMX560, int nTarget, const char *lpszName);
QMX560USB_API int QMX560_RemoveDirectory(HQMX560 hQMX560, int nTarget, int cluster);
QMX560USB_API int QMX560_RenameDirectory(HQMX560 hQMX560, int nTarget, const char *lpszNewName,
                                         const QMX560_ENTRY *lpEntry);
QMX560USB_API int QMX560_GetCurrentDirectory(HQMX560 hQMX560, int nTarget, char *lpszBuffer, int nSize);

/* ---- formatting ----------------------------------------------------------- */

QMX560USB_API int QMX560_Format(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget);
QMX560USB_API int QMX560_FormatLow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget);

/* ---- firmware ---------------------------------------------------------------- */

QMX560USB_API int ConvertHexToBin(const char *lpszHexFile, const char *lpszBinFile, unsigned int dwSkipAddr);
QMX560USB_API int QMX560_UpgradeFirmware(QMX560_HWND hWnd, HQMX560 hQMX560, int bBootCode, int nParam,
                                         const char *lpszImage, const char *lpszStatus);
QMX560USB_API int          QMX560_RetrieveFirmwareVersion(HQMX560 hQMX560);
QMX560USB_API unsigned int QMX560_GetFirmwareVersion(void);
QMX560USB_API const char  *QMX560_GetFirmwareVersionString(void);
QMX560USB_API unsigned int QMX560_GetExpectedFirmwareVersion(void);
QMX560USB_API void         QMX560_SetExpectedFirmwareVersion(unsigned int dwVersion);

/* ---- fonts and raw data ---------------------------------------------------- */

QMX560USB_API int QMX560_DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath);
QMX560USB_API int QMX560_GetFontInfo(HQMX560 hQMX560, QMX560_FONTINFO *lpInfo);
QMX560USB_API int QMX560_EraseFont(HQMX560 hQMX560);
QMX560USB_API int QMX560_UploadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath,
                                    const char *lpszStatus, unsigned int dwSize);
QMX560USB_API int QMX560_UploadRawData(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                       unsigned int dwStart, unsigned int dwCount,
                                       const char *lpszPath, const char *lpszStatus,
                                       unsigned int dwSize, int bLogical);
QMX560USB_API int QMX560_UploadRawDataLogical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                              unsigned int dwStart, unsigned int dwCount,
                                              const char *lpszPath, const char *lpszStatus,
                                              unsigned int dwSize);
QMX560USB_API int QMX560_UploadRawDataPhysical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                               unsigned int dwStart, unsigned int dwCount,
                                               const char *lpszPath, const char *lpszStatus,
                                               unsigned int dwSize);

#ifdef QMX560USB_EXTENSIONS

/* ---- driver version (an extension, not among the Windows DLL's exports) ---- */

/* The driver version QMX560_StartDLL probed: major * 100 + minor (6.02 is 602),
 * 0 before the first start or when no current driver answered. It decides the
 * driver backend of every device call (600 or more: the current one). */
QMX560USB_API unsigned int QMX560_GetDriverVersion(void);

/* ---- host window callback ------------------------------------------------- */
/*
 * An extension for hosts without Win32 windows, or that draw their own: one
 * host callback receives what the library's windows would show (the progress
 * window, the delete window, the format wait window and message boxes) and can
 * press their buttons the way a click would.
 *
 * QMX560_SetWindowCallback(lpfnCallback, lpContext) installs the callback for the
 * whole process in place of the current window layer; lpContext is handed back
 * with every event. Registering another callback only swaps the callback. A null
 * callback puts back the window layer that was current before. Register and
 * unregister between library calls, never from inside an event.
 *
 * Events, in the order in which the windows change (dwWindowId numbers the
 * windows 1, 2, ... in the order of creation; a number is never used again):
 *  QMX560_WINDOW_EVENT_CREATED      a window is shown. nTemplateId: 1009 progress,
 *       144 delete, 101 format wait. lpszTitle, lpszIndex and lpszStatus are its
 *       title, index line and status line (the delete window's status line is the
 *       file name), the template's own texts where the library set none; dwLow and
 *       dwHigh are the bar's range (progress window only).
 *  QMX560_WINDOW_EVENT_TEXT         a text of a shown window was set: nControlId
 *       (0 for the title), nLine (QMX560_WINDOW_LINE_*), lpszText ("" when cleared).
 *       The percentage line of a transfer changes only when the whole percentage
 *       does, the rate line only when the damped rate does.
 *  QMX560_WINDOW_EVENT_RANGE        the bar's range of a shown window: dwLow, dwHigh,
 *       as the library gave them (a low above the high is possible).
 *  QMX560_WINDOW_EVENT_POSITION     the bar's position: dwPosition.
 *  QMX560_WINDOW_EVENT_DESTROYED    the window is gone.
 *  QMX560_WINDOW_EVENT_MESSAGE_BOX  a message box: lpszText, lpszCaption (null for
 *       the default caption), dwFlags (the Win32 MB_* flags); dwWindowId is the
 *       owner when it is one of the library's windows, else 0. The library waits for
 *       the callback; its result is the box's result (0 counts as 1, OK).
 *  QMX560_WINDOW_EVENT_PUMP         the library pumps messages, for dwWindowId (0
 *       when it names none of its windows). Return QMX560_WINDOW_PRESS_CANCEL (2) to
 *       press Cancel, or QMX560_WINDOW_PRESS_PAUSE (1001) to toggle Pause, of that
 *       window (of the newest shown window when dwWindowId is 0), as a click would;
 *       return 0 to press nothing. The delete and format windows ignore presses.
 * Return 0 from every other event. Texts in an event are valid only during the
 * call. A window created and destroyed without being shown gives no event.
 */
#define QMX560_WINDOW_EVENT_CREATED      1
#define QMX560_WINDOW_EVENT_TEXT         2
#define QMX560_WINDOW_EVENT_RANGE        3
#define QMX560_WINDOW_EVENT_POSITION     4
#define QMX560_WINDOW_EVENT_DESTROYED    5
#define QMX560_WINDOW_EVENT_MESSAGE_BOX  6
#define QMX560_WINDOW_EVENT_PUMP         7

#define QMX560_WINDOW_LINE_OTHER    0
#define QMX560_WINDOW_LINE_TITLE    1
#define QMX560_WINDOW_LINE_STATUS   2
#define QMX560_WINDOW_LINE_INDEX    3
#define QMX560_WINDOW_LINE_PERCENT  4
#define QMX560_WINDOW_LINE_RATE     5

#define QMX560_WINDOW_PRESS_CANCEL  2
#define QMX560_WINDOW_PRESS_PAUSE   1001

typedef struct QMX560_WINDOW_EVENT {
    unsigned int dwSize;        /* sizeof(QMX560_WINDOW_EVENT) */
    int          nKind;         /* QMX560_WINDOW_EVENT_* */
    unsigned int dwWindowId;    /* the window, 0 for none */
    int          nTemplateId;   /* the window's dialog template */
    int          nControlId;    /* TEXT, RANGE, POSITION: the control */
    int          nLine;         /* TEXT: QMX560_WINDOW_LINE_* */
    const char  *lpszText;      /* TEXT: the text; CREATED: the title; MESSAGE_BOX: the text */
    const char  *lpszTitle;     /* CREATED: the title */
    const char  *lpszIndex;     /* CREATED: the index line */
    const char  *lpszStatus;    /* CREATED: the status line */
    const char  *lpszCaption;   /* MESSAGE_BOX: the caption, or null */
    unsigned int dwLow;         /* CREATED, RANGE: the bar's range */
    unsigned int dwHigh;
    unsigned int dwPosition;    /* POSITION */
    unsigned int dwFlags;       /* MESSAGE_BOX: MB_* flags */
} QMX560_WINDOW_EVENT;

typedef int (*QMX560_WINDOW_CALLBACK)(void *lpContext, const QMX560_WINDOW_EVENT *lpEvent);

QMX560USB_API void QMX560_SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext);

#endif /* QMX560USB_EXTENSIONS */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- record layouts, checked at compile time ------------------------------ */

#if defined(__cplusplus)
#  define QMX560_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define QMX560_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QMX560_STATIC_ASSERT(sizeof(unsigned int) == 4, "32-bit unsigned int expected");
QMX560_STATIC_ASSERT(sizeof(unsigned short) == 2, "16-bit unsigned short expected");
QMX560_STATIC_ASSERT(sizeof(QMX560_ENTRY) == 300, "QMX560_ENTRY is 300 bytes");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, szExt) == 9, "szExt at 9");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, bAttr) == 13, "bAttr at 13");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, bReserved) == 14, "bReserved at 14");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, bLongNameError) == 15, "bLongNameError at 15");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, bCrtTimeTenth) == 16, "bCrtTimeTenth at 16");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, wCrtTime) == 18, "wCrtTime at 18");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, wCrtDate) == 20, "wCrtDate at 20");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, wLstAccDate) == 22, "wLstAccDate at 22");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, wWrtTime) == 24, "wWrtTime at 24");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, wWrtDate) == 26, "wWrtDate at 26");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, dwFirstCluster) == 28, "dwFirstCluster at 28");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, dwFileSize) == 32, "dwFileSize at 32");
QMX560_STATIC_ASSERT(offsetof(QMX560_ENTRY, szLongFileName) == 36, "szLongFileName at 36");
QMX560_STATIC_ASSERT(sizeof(QMX560_DRIVEINFO) == 24, "QMX560_DRIVEINFO is 24 bytes");
QMX560_STATIC_ASSERT(offsetof(QMX560_FONTINFO, dwFontSize) == 264, "dwFontSize at 264");
QMX560_STATIC_ASSERT(sizeof(QMX560_FONTINFO) == 268, "QMX560_FONTINFO is 268 bytes");
QMX560_STATIC_ASSERT(sizeof(QMX560_MEDIUMINFO) == 59, "QMX560_MEDIUMINFO is 59 bytes");
QMX560_STATIC_ASSERT(sizeof(HQMX560) == sizeof(void *), "HQMX560 is a pointer");
QMX560_STATIC_ASSERT(sizeof(QMX560_HWND) == sizeof(void *), "QMX560_HWND is a pointer");

#endif /* QMX560USB_H */
