/*
 * qmx560usb.h - the public C interface of the QMX560USB client library: every
 * call, code and record a host program uses, each with its documentation.
 */
/**
 * @file qmx560usb.h
 * @brief The QMX560USB client library: drive a portable audio player built on
 * the QMX560 chip over USB.
 *
 * The library opens the player, sends its command packets, lists, copies,
 * renames and deletes files and directories, formats the media, upgrades the
 * firmware, manages the font and reads raw medium data.
 *
 * Conventions shared by every call:
 *  - Operations return 1 for success and 0 for failure; why a call failed is
 *    left in the error state (QMX560_GetError(), QMX560_GetWindowsError(),
 *    QMX560_GetInternalError()). Errors are sticky: success does not clear them,
 *    except in the two format calls.
 *  - A call that records errors and runs out of memory fails and records
 *    error 7 (#QMX560USB_ERR_MEMORY_ALLOC), besides the errors its
 *    documentation lists. A call whose documentation says it sets no error
 *    (ConvertHexToBin(), QMX560_TestConnection(), QMX560_TestConnectionEx(),
 *    QMX560_GetUniqueID(), QMX560_SendUSB(), QMX560_RecvUSB(), the six
 *    command senders, QMX560_DispError(), QMX560_GetErrorText(),
 *    QMX560_StartDLL(), QMX560_Close() and the settings and getters) fails
 *    without recording anything then too: it returns its failure value, and
 *    the error state stays as it was.
 *  - All state is process-wide; drive the library from one thread at a time and
 *    keep one device open at a time. Every call runs to its end on the
 *    caller's thread; the long ones pump that thread's window messages, so the
 *    host's window procedures run inside them and must not call the library.
 *  - "Download" means host to device, "upload" device to host.
 *  - Host names and paths are 8-bit texts in the host's code page.
 *  - The calling order: QMX560_StartDLL() once, QMX560_Open() (or
 *    QMX560_OpenEx()), any operations, QMX560_Close(), QMX560_Free().
 *  - The firmware version read at open chooses the form of many commands; the
 *    calls say from which version on ("Firmware"), and the table is under
 *    @ref firmware.
 *  - Preconditions: where a parameter "must" be so (a handle or output
 *    pointer not null, a payload within its form's limit, one device open at a
 *    time), a release build refuses a broken one with the call's nearest
 *    failure, as its documentation says; a debug build of the library (its
 *    assertions on) reports the broken condition on standard error
 *    ("Assertion failed: " and the condition) and aborts the program.
 *  - "Windows" tells what a call shows. Where the library has no windows (Linux)
 *    it shows nothing, unless the host registers a window callback
 *    (QMX560_SetWindowCallback()).
 *
 * Calls marked as extensions (QMX560_GetErrorText(), QMX560_GetDriverVersion(),
 * QMX560_SetWindowCallback()) are declared where QMX560USB_EXTENSIONS is
 * defined: in every build but the Windows DLL, whose export table holds the
 * library's original calls alone.
 */
#ifndef QMX560USB_H
#define QMX560USB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- linkage ---------------------------------------------------------- */

/**
 * @def QMX560USB_API
 * @brief Marks the library's calls: imported from the DLL on Windows, exported
 * from the shared library elsewhere.
 * @def QMX560USB_STDCALL
 * @brief The calling convention of the two __stdcall calls on Windows
 * (QMX560_SendCommandEx2(), QMX560_SendCommandExIrregular()); empty elsewhere.
 */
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

/**
 * @def QMX560USB_EXTENSIONS
 * @brief Defined where the library's extensions are declared: every build but
 * the Windows DLL, whose export table holds the library's original calls alone.
 */
#if !defined(_WIN32) || defined(QMX560USB_BUILD)
#  define QMX560USB_EXTENSIONS 1
#endif

/* ---- handles ---------------------------------------------------------- */

/** @brief Opaque device handle: the library's record of the open device. */
typedef struct QMX560_DEVICE *HQMX560;

/** @brief A window handle (the Win32 HWND) owning the library's windows; may be null. */
typedef struct HWND__ *QMX560_HWND;

/** @brief The library's own module handle (the Win32 HINSTANCE of the DLL). */
typedef struct HINSTANCE__ *QMX560_HMODULE;

/* ---- library error codes (QMX560_GetError) ---------------------------- */

/**
 * @name Library error codes
 * What QMX560_GetError() returns. The error display names each code by its
 * constant's name (code 4: "QMX560USB_ERR_USB or TIMEOUT", a line feed,
 * "Please check Timeout Value"); code 15 has no name there.
 * @{
 */
#define QMX560USB_ERR_NONE                  0  /**< no error recorded */
#define QMX560USB_ERR_DEVICEDRIVER_OPEN     1  /**< the driver's device file cannot be opened */
#define QMX560USB_ERR_DEVICEDRIVER_VERSION  2  /**< the legacy driver registered no device */
#define QMX560USB_ERR_DEVICE_OPEN           3  /**< not set by the library */
#define QMX560USB_ERR_USB                   4  /**< transfer failed or timed out */
#define QMX560USB_ERR_INTERNAL              5  /**< device refusal; see QMX560_GetInternalError() */
#define QMX560USB_ERR_WINDOWS               6  /**< host file failure; see QMX560_GetWindowsError() */
#define QMX560USB_ERR_MEMORY_ALLOC          7  /**< no memory, or name records not built */
#define QMX560USB_ERR_FILE_TOOBIG           8  /**< host file of 4 GiB or more */
#define QMX560USB_ERR_DISKFULL              9  /**< the device has no room for the file */
#define QMX560USB_ERR_FORMAT               10  /**< not set by the library */
#define QMX560USB_ERR_UNSUPPORTED          11  /**< firmware too old, or an unknown upload mode */
#define QMX560USB_ERR_NODISK               12  /**< not set by the library */
#define QMS560USB_ERR_INVALID_FILENAME     13  /**< a host-supplied name refused */
#define QMS560USB_ERR_USERBREAK            14  /**< Cancel pressed in a progress window */
#define QMX560USB_ERR_ERASE_DENIED         15  /**< firmware erase refused with reason "D" */
#define QMS560USB_ERR_VERIFY               16  /**< firmware erase refused with reason "X" or "Y" */
/** @} */

/* ---- device-internal error codes (QMX560_GetInternalError) ------------ */

/**
 * @name Device-internal error codes
 * What QMX560_GetInternalError() returns after error 5: the code the player
 * sent with its refusal, named by the error display after these constants
 * (codes 7, 23, 39 and those above 40 have no name). The library gives meaning
 * to three values only: -1, 0 (a refusal without a code) and 25, which a file
 * download reports as error 9.
 * @{
 */
#define QMX560INT_ERR_MALFORMED           (-1) /**< answer not well framed, or an unknown status */
#define QMX560INT_ERR_UNKNOWN               0  /**< refused without a reason */
#define QMX560INT_ERR_FLASH_STATUS          1  /**< the device's code 1 */
#define QMX560INT_ERR_CARD_NOT_DETECTED     2  /**< the device's code 2 */
#define QMX560INT_ERR_CARD_CHANGED          3  /**< the device's code 3 */
#define QMX560INT_ERR_NOT_ERASED            4  /**< the device's code 4 */
#define QMX560INT_ERR_NOT_FORMATTED         5  /**< the device's code 5 */
#define QMX560INT_ERR_INVALID_MBR           6  /**< the device's code 6 */
#define QMX560INT_ERR_INVALID_FAT           8  /**< the device's code 8 */
#define QMX560INT_ERR_INVALID_NAME          9  /**< the device's code 9 */
#define QMX560INT_ERR_INVALID_HANDLE       10  /**< the device's code 10 */
#define QMX560INT_ERR_INVALID_PARAM        11  /**< the device's code 11 */
#define QMX560INT_ERR_NO_EMPTY_BLOCK       12  /**< the device's code 12 */
#define QMX560INT_ERR_INVALID_BLOCK        13  /**< the device's code 13 */
#define QMX560INT_ERR_ECC                  14  /**< the device's code 14 */
#define QMX560INT_ERR_FILE_OPENED          15  /**< the device's code 15 */
#define QMX560INT_ERR_FILE_EXIST           16  /**< the device's code 16 */
#define QMX560INT_ERR_TOTAL_FILE_NUM       17  /**< the device's code 17 */
#define QMX560INT_ERR_EOF                  18  /**< the device's code 18 */
#define QMX560INT_ERR_FILE_NOT_OPENED      19  /**< the device's code 19 */
#define QMX560INT_ERR_FILE_NOT_EXIST       20  /**< the device's code 20 */
#define QMX560INT_ERR_NOT_FOUND            21  /**< the device's code 21 */
#define QMX560INT_ERR_ROOT_DIR             22  /**< the device's code 22 */
#define QMX560INT_ERR_NOT_PERMITTED        24  /**< the device's code 24 */
#define QMX560INT_ERR_OUT_OF_MEMORY        25  /**< the device's code 25: no room (a download reports error 9) */
#define QMX560INT_ERR_SYSTEM_PARAMETER     26  /**< the device's code 26 */
#define QMX560INT_ERR_INTERNAL             27  /**< the device's code 27 */
#define QMX560INT_ERR_MMC                  28  /**< the device's code 28 */
#define QMX560INT_ERR_CANNOT_FORMATTING    29  /**< the device's code 29 */
#define QMX560INT_ERR_ENCODER_FILE_SYSTEM  30  /**< the device's code 30 */
#define QMX560INT_ERR_GET_USED_BLOCK       31  /**< the device's code 31 */
#define QMX560INT_ERR_USB_SEND             32  /**< the device's code 32 */
#define QMX560INT_ERR_USB_RECEIVE          33  /**< the device's code 33 */
#define QMX560INT_ERR_OVER_MAX_DRIVE       34  /**< the device's code 34 */
#define QMX560INT_ERR_INVALID_ADDRESS      35  /**< the device's code 35 */
#define QMX560INT_ERR_DEVICE_ID            36  /**< the device's code 36 */
#define QMX560INT_ERR_REOPEN_FILE          37  /**< the device's code 37 */
#define QMX560INT_NOT_IMPLEMENTED          38  /**< the device's code 38 */
#define QMX560INT_FONT_BLOCK_CHAIN         40  /**< the device's code 40 */
/** @} */

/* ---- target indexes ---------------------------------------------------- */

/**
 * @name Target indexes
 * The nTarget of the calls: which target letter a command carries.
 * @{
 */
#define QMX560_TARGET_G   (-2)  /**< "G": firmware upgrade, start command */
#define QMX560_TARGET_C   (-1)  /**< "C": firmware upgrade, erase and write */
#define QMX560_TARGET_M     0   /**< "M": the player's first medium */
#define QMX560_TARGET_S     1   /**< "S": the player's second medium */
#define QMX560_TARGET_U     2   /**< "U": the font target */
/** @} */

/* ---- records exchanged with the host ------------------------------------ */

/** @brief One file or directory of a listing (300 bytes, integers little-endian). */
typedef struct QMX560_ENTRY {
    char           szName[9];          /**< offset 0: the 8 name bytes as stored, space-padded, NUL */
    char           szExt[4];           /**< offset 9: the 3 extension bytes as stored, NUL */
    unsigned char  bAttr;              /**< offset 13: FAT attributes (0x10 directory) */
    unsigned char  bReserved;          /**< offset 14: the entry's reserved byte */
    unsigned char  bLongNameError;     /**< offset 15: bit 0 - long-name entries out of order */
    unsigned char  bCrtTimeTenth;      /**< offset 16: creation time, tenths of a second */
    unsigned char  bUnused17;          /**< offset 17: not written */
    unsigned short wCrtTime;           /**< offset 18: creation time, FAT packed */
    unsigned short wCrtDate;           /**< offset 20: creation date, FAT packed */
    unsigned short wLstAccDate;        /**< offset 22: last access date, FAT packed */
    unsigned short wWrtTime;           /**< offset 24: last write time, FAT packed */
    unsigned short wWrtDate;           /**< offset 26: last write date, FAT packed */
    unsigned int   dwFirstCluster;     /**< offset 28: first cluster (its low 16 bits name a directory) */
    unsigned int   dwFileSize;         /**< offset 32: size in bytes */
    char           szLongFileName[261];/**< offset 36: long name in the host code page, or empty */
    unsigned char  abUnused297[3];     /**< offset 297: not written */
} QMX560_ENTRY;

/** @brief The listing's summary (24 bytes). */
typedef struct QMX560_DRIVEINFO {
    int nFileCount;     /**< F, the file count of the listing header */
    int nValue1;        /**< the header's first further value */
    int nValue2;        /**< the header's second further value */
    int nSlotsMissing;  /**< slots the header announced that were not examined
                             (the header's slot count less the whole slots that
                             arrived up to the first slot packet lost or short,
                             never below 0): 0 for a whole listing, more when the
                             listing was cut short and its records are incomplete;
                             0 for QMX560_Refresh() of a directory whose file count
                             is 0, which examines no slot */
    int nFilesMet;      /**< file entries met in the slots, stored or not */
    int nDirsMet;       /**< directory entries met (QMX560_RefreshEx()), else 0 */
} QMX560_DRIVEINFO;

/** @brief The font the player holds (dwFontSize at offset 264). */
typedef struct QMX560_FONTINFO {
    char         szFontName[261];  /**< the font's name, NUL-terminated */
    unsigned char abUnused261[3];  /**< not written */
    unsigned int dwFontSize;       /**< the font's size in bytes */
} QMX560_FONTINFO;

/** @brief The medium information (59 bytes). */
typedef struct QMX560_MEDIUMINFO {
    unsigned char abAnswer[32];  /**< bytes 0-31 of the device's answer as received (framing and status included) */
    unsigned char abZero[27];    /**< zero */
} QMX560_MEDIUMINFO;

/**
 * @name Upload modes
 * The nMode of QMX560_Upload().
 * @{
 */
#define QMX560_UPLOAD_PLAIN   0  /**< into the host file directly */
#define QMX560_UPLOAD_MVF     1  /**< through a temporary file that replaces the host file when whole */
#define QMX560_UPLOAD_ADPCM   2  /**< as #QMX560_UPLOAD_MVF */
/** @} */

/* ---- library ------------------------------------------------------------ */

/**
 * @defgroup library Library
 * Starting the library, its module handle and the process-wide settings.
 * @{
 */

/**
 * @brief Starts the library: probes the installed USB driver and so chooses the
 * driver backend of every later device call.
 *
 * Call it once before the first open; calling it again probes again (a device
 * opened under one backend must not be used after a probe chose the other).
 * The library asks the driver of the device file "\\.\WINDRVR6" for its
 * version. Version 6.00 or later serves every device call; an older one, or
 * none at all, leaves the device calls to the legacy driver of "\\.\WINDRVR".
 * Where there is no such driver (Linux), the library's own stand-in for the
 * driver answers as a current one and reaches real players through libusb.
 * With QMX560_SIM=DIR in the environment the simulated player whose media live
 * in the folder DIR is attached instead of the USB devices
 * (QMX560_SIM_FIRMWARE=1.3 picks its firmware version text, 1.43 by default).
 *
 * @par Windows
 * When the probed version is below 6.00 (none counts as 0), a warning box
 * without owner, captioned "Warning - VERSION", says "You are using version
 * WinDriver v5.2 (< 6.00)" (the probed version) and "Please use WinDriver 6.0 or
 * higher version". It is shown at most once per process, and the call returns
 * when the user closes it.
 *
 * @par Errors
 * None: a missing driver shows only when an open fails (error 1).
 */
QMX560USB_API void QMX560_StartDLL(void);

/**
 * @brief Does nothing: it closes no device and resets no setting.
 *
 * Close and free an open device with QMX560_Close() and QMX560_Free().
 */
QMX560USB_API void QMX560_ExitDLL(void);

/**
 * @brief The library's own module handle: the source of its dialog templates
 * and its string table.
 *
 * @return On Windows the DLL's module handle (the HINSTANCE of QMX560USB.dll);
 *         elsewhere a non-null handle that stands for the library's built-in
 *         texts. The same value before and after QMX560_StartDLL().
 */
QMX560USB_API QMX560_HMODULE QMX560_GetModuleHandle(void);

/**
 * @brief Sets the time-outs of every transfer, from the next transfer on (also
 * on a device that is already open).
 *
 * No value is tested or limited. A transfer that runs into its time-out fails
 * like any other, and the operation reports error 4
 * (#QMX560USB_ERR_USB, "QMX560USB_ERR_USB or TIMEOUT / Please check Timeout
 * Value"). Slow answers, such as a format's progress or a firmware erase, need
 * a read time-out long enough for them.
 *
 * @param[in] dwReadTimeout   time-out in milliseconds of every transfer from
 *                            the device (responses, uploaded data); 30000 until set
 * @param[in] dwWriteTimeout  time-out in milliseconds of every transfer to the
 *                            device (commands, downloaded data, the abort
 *                            request); 20000 until set
 */
QMX560USB_API void QMX560_SetTimeout(unsigned int dwReadTimeout, unsigned int dwWriteTimeout);

/**
 * @brief Sets a USB id pair of the host's own, looked for before the two
 * built-in pairs.
 *
 * Opening a player (QMX560_Open()) and the connection test
 * (QMX560_TestConnection()) look for devices under the pairs, in this order:
 * this pair while both values are nonzero, then vendor 0x11BB with product
 * 0x9003, then vendor 0x04E8 with product 0x1003. Setting either value to 0
 * switches the pair off. Neither value is tested.
 *
 * @param[in] dwVendorId   USB vendor id, or 0
 * @param[in] dwProductId  USB product id, or 0
 */
QMX560USB_API void QMX560_SetUserUSBID(unsigned int dwVendorId, unsigned int dwProductId);

/** @} */

/* ---- device --------------------------------------------------------------- */

/**
 * @defgroup device Device
 * Opening, closing and inspecting the one open player, and raw 512-byte
 * transfers.
 *
 * A handle passes through these states: none (the variable is null), open
 * (after a successful open), closed (after QMX560_Close(): the record stays
 * allocated and may be opened again) and freed (after QMX560_Free()). Keep one
 * player open at a time: the library's packet buffer, error state and firmware
 * version are process-wide.
 * @{
 */

/**
 * @brief Opens the first player present and reads its firmware version.
 *
 * The id pairs are tried in the order QMX560_SetUserUSBID() gives; of the
 * first pair under which the driver lists a device, the first device is
 * opened. Right after the open the player's firmware version is read
 * (QMX560_RetrieveFirmwareVersion()): it decides the form of every later
 * command. A player whose version cannot be read stays open (the result is 1,
 * and error 4 is left).
 *
 * @param[in,out] lphQMX560  the host's handle variable; must not be null. On
 *     entry null, or a handle closed with QMX560_Close() and not freed (it is
 *     opened again in the same record). On success it holds the handle; a
 *     failed open from null leaves it null.
 * @return 1 when the player was opened, 0 otherwise.
 *
 * @par Errors
 * - 1 #QMX560USB_ERR_DEVICEDRIVER_OPEN: the driver's device file cannot be opened.
 * - 2 #QMX560USB_ERR_DEVICEDRIVER_VERSION: the legacy driver (older than 6.00)
 *   registered no device, as when no player is present.
 * - Unchanged: no player present through a current driver, the driver refused
 *   the interface, or no memory for the record.
 * - Unchanged in a release build, an assertion in a debug build: a device is
 *   open already (this record or another one), or lphQMX560 is null.
 * - 4 #QMX560USB_ERR_USB (with result 1): the firmware version could not be read.
 */
QMX560USB_API int  QMX560_Open(HQMX560 *lphQMX560);

/**
 * @brief Opens exactly the player the driver knows by a unique id, without
 * looking for it, and reads its firmware version.
 *
 * As QMX560_Open() otherwise. Only the unique id reaches the driver; the two
 * USB ids are kept untested for QMX560_GetOpenUSBInfo(), and the firmware
 * version's default depends on them (vendor 0x04E8 with product 0x1003 gives
 * 1.1 to an identification answer without a version).
 *
 * @param[in,out] lphQMX560  the host's handle variable, as for QMX560_Open()
 * @param[in] dwVendorId   the player's USB vendor id
 * @param[in] dwProductId  the player's USB product id
 * @param[in] dwUniqueId   the driver's unique id of the player, from
 *                         QMX560_GetUniqueID() or QMX560_TestConnectionEx()
 * @return 1 when the player was opened, 0 otherwise.
 * @par Errors
 * As QMX560_Open().
 */
QMX560USB_API int  QMX560_OpenEx(HQMX560 *lphQMX560, unsigned int dwVendorId,
                                 unsigned int dwProductId, unsigned int dwUniqueId);

/**
 * @brief Closes the player: releases it in the driver and clears the record,
 * which stays allocated for another open or QMX560_Free().
 *
 * Also forgets the firmware version: QMX560_GetFirmwareVersionString() is null
 * and the effective version 0 until the next open. The error state is kept.
 *
 * @param[in] hQMX560  the open handle. Null, while a device is open, changes
 *                     nothing in the driver. With no device open (null, or a
 *                     handle closed already) a release build does nothing
 *                     and a debug build stops at its assertion.
 */
QMX560USB_API void QMX560_Close(HQMX560 hQMX560);

/**
 * @brief Releases a closed handle's record. The handle must not be used again.
 *
 * Close the handle first: a record freed while open is not closed in the
 * driver, the device stays counted as open, and no later open succeeds in
 * this process (a debug build stops at the open's assertion).
 *
 * @param[in] hQMX560  a handle closed with QMX560_Close(), or null (nothing happens)
 */
QMX560USB_API void QMX560_Free(HQMX560 hQMX560);

/**
 * @brief Tells whether a handle is open.
 *
 * No other call consults it.
 *
 * @param[in] hQMX560  any handle, or null
 * @return 1 when the handle is non-null and its record holds an open device;
 *         0 otherwise, and always 0 while the probed driver version is 0
 *         (before QMX560_StartDLL(), or when it found no current driver).
 */
QMX560USB_API int  QMX560_IsValidHandle(HQMX560 hQMX560);

/**
 * @brief The USB ids of the open player.
 *
 * @param[in]  hQMX560       the handle, or null
 * @param[out] lpdwVendorId  the vendor id (0 for a closed record or a null handle)
 * @param[out] lpdwProductId the product id (0 for a closed record or a null handle)
 * @param[out] lpdwUniqueId  the driver's unique id (0 for a closed record,
 *                           0xFFFFFFFF for a null handle)
 * @return 1 when the vendor and product ids are nonzero and the unique id is
 *         not 0xFFFFFFFF, else 0. The three output pointers must not be null:
 *         a release build then writes nothing and returns 0, a debug build
 *         stops at its assertion.
 */
QMX560USB_API int  QMX560_GetOpenUSBInfo(HQMX560 hQMX560, unsigned int *lpdwVendorId,
                                         unsigned int *lpdwProductId, unsigned int *lpdwUniqueId);

/**
 * @brief Lists the driver's unique ids of the players present under one id pair.
 *
 * Needs no open device and does not disturb one.
 *
 * @param[in]  dwVendorId     USB vendor id
 * @param[in]  dwProductId    USB product id
 * @param[out] lpdwUniqueIds  array that receives the first min(capacity, found)
 *                            unique ids, in the driver's order; may be null
 * @param[in]  dwCapacity     capacity of the array, in ids (counts as 0 when
 *                            the array is null)
 * @return the number of players found, which may exceed the capacity; 0 when
 *         none is present, the driver cannot be opened or memory runs out.
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API unsigned int QMX560_GetUniqueID(unsigned int dwVendorId, unsigned int dwProductId,
                                              unsigned int *lpdwUniqueIds, unsigned int dwCapacity);

/**
 * @brief Sends raw bytes to the player's bulk-out pipe (endpoint 2), in one
 * transfer with the write time-out.
 *
 * The library's own operations send whole 512-byte blocks and treat any other
 * count as a failure.
 *
 * @param[in] hQMX560   the open handle; must not be null (a release build
 *                      returns 0, a debug build stops at its assertion)
 * @param[in] lpBuffer  the bytes to send; read only
 * @param[in] dwLength  their number
 * @return the number of bytes the driver reports sent; 0 on failure (a
 *         transfer of 0 bytes looks the same).
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API int  QMX560_SendUSB(HQMX560 hQMX560, const void *lpBuffer, unsigned int dwLength);

/**
 * @brief Receives raw bytes from the player's bulk-in pipe (endpoint address
 * 0x83), in one transfer with the read time-out.
 *
 * @param[in]  hQMX560   the open handle; must not be null (a release build
 *                       returns 0, a debug build stops at its assertion)
 * @param[out] lpBuffer  receives at most dwLength bytes
 * @param[in]  dwLength  the number of bytes asked for (the player answers in
 *                       512-byte packets)
 * @return the number of bytes received, which may be fewer than asked; 0 on
 *         failure or time-out.
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API int  QMX560_RecvUSB(HQMX560 hQMX560, void *lpBuffer, unsigned int dwLength);

/** @} */

/* ---- discovery ---------------------------------------------------------- */

/**
 * @defgroup discovery Discovery
 * Whether a player is attached, before or while one is open.
 * @{
 */

/**
 * @brief Looks for an attached player that both the system's list of present
 * devices and the driver know, and hands back its ids for QMX560_OpenEx().
 *
 * Present devices of the human-interface and USB device classes are examined
 * in the system's order; a device matches a pair when its instance id holds
 * the texts "VID_%04X" and "PID_%04X" of the pair (upper-case hexadecimal,
 * anywhere), and the driver lists at least one unique id under the pair.
 * Nothing of the library's state changes; an open player is not disturbed.
 *
 * @param[in]  hQMX560        null: look under the pairs of
 *     QMX560_SetUserUSBID() (the host's, then the built-in ones); a handle:
 *     look under that handle's vendor and product ids only (a closed handle's
 *     ids are 0 and 0). The handle's own unique id is not compared.
 * @param[out] lpdwVendorId   the vendor id of the pair found; written only on
 *                            success; must not be null
 * @param[out] lpdwProductId  the product id of the pair found; written only on
 *                            success; must not be null
 * @param[out] lpdwUniqueId   the first unique id the driver lists for that
 *                            pair; written only on success; must not be null
 * @return 1 when a player was found, 0 otherwise (also when memory runs out).
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API int QMX560_TestConnectionEx(HQMX560 hQMX560, unsigned int *lpdwVendorId,
                                          unsigned int *lpdwProductId, unsigned int *lpdwUniqueId);

/**
 * @brief QMX560_TestConnectionEx() with a null handle, the ids discarded.
 * @return 1 when a player is attached under one of the pairs, 0 otherwise
 *         (also when memory runs out).
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API int QMX560_TestConnection(void);

/** @} */

/* ---- command packets ---------------------------------------------------- */

/**
 * @defgroup commands Command packets
 * Raw commands of the host's own composition, in the player's 512-byte packet
 * framing.
 *
 * Each sender builds its packet(s) in the library's one packet buffer: "#", the
 * length L (two bytes, most significant first: the bytes from offset 3 through
 * the end mark), ":", the command letter or target letter, the sub-code, the
 * payload and the end mark "." at offset L + 2; bytes after the end mark are
 * not cleared. Target indexes select the target letter: -2 "G", -1 "C", 0 "M",
 * 1 "S", 2 "U" (#QMX560_TARGET_G ... #QMX560_TARGET_U). Two-byte sub-codes go
 * low byte first. Each packet is sent whole (512 bytes) with QMX560_SendUSB().
 *
 * Each returns 1 when the transport took every packet whole, 0 otherwise. None
 * of them records an error, on any path (a failed allocation below them
 * included), or reads an answer: read the 512-byte answer with
 * QMX560_RecvUSB(); it begins "#", L, ":", a status byte (0 success, 1 refused
 * with the device's code at offset 5) and its data at offset 5. A target index
 * outside -2..2, and an irregular command with an empty or null stream, are
 * refused without sending (0). A payload longer than the form's limit (or
 * negative), a null payload with a nonzero length, and an irregular head too
 * long for the first packet break a precondition: a release build refuses them
 * without sending (0), a debug build stops at the assertion on the limit.
 * @{
 */

/**
 * @brief Sends the plain form: "#", L, ":", the command byte, the payload, ".".
 *
 * @param[in] hQMX560   the open handle
 * @param[in] bCommand  the command byte (low 8 bits), at offset 4
 * @param[in] lpData    the payload; read only; may be null when nLen is 0
 * @param[in] nLen      payload length, 0 to 506 bytes
 * @return 1 when sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560_SendCommandNone(HQMX560 hQMX560, int bCommand, const void *lpData, int nLen);

/**
 * @brief Sends a command with a one-byte sub-code: "#", L, ":", target
 * letter, sub-code, payload, ".".
 *
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index, -2 to 2
 * @param[in] bSubCode  the sub-code (low 8 bits)
 * @param[in] lpData    the payload; read only; may be null when nLen is 0
 * @param[in] nLen      payload length, 0 to 505 bytes
 * @return 1 when sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560_SendCommand(HQMX560 hQMX560, int nTarget, int bSubCode,
                                     const void *lpData, int nLen);

/**
 * @brief Sends a command with a two-byte sub-code: "#", L, ":", target
 * letter, sub-code low byte, high byte, payload, ".".
 *
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index, -2 to 2
 * @param[in] wSubCode  the 16-bit sub-code; 0x4344 puts "D" then "C" on the wire
 * @param[in] lpData    the payload; read only; may be null when nLen is 0
 * @param[in] nLen      payload length, 0 to 504 bytes
 * @return 1 when sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560_SendCommandEx(HQMX560 hQMX560, int nTarget, int wSubCode,
                                       const void *lpData, int nLen);

/**
 * @brief Sends a command with a two-byte sub-code and an inner length: as
 * QMX560_SendCommandEx(), with the payload length (two bytes, most
 * significant first) in front of the payload.
 *
 * A __stdcall function: the Windows DLL exports it as
 * _QMX560_SendCommandEx2\@20, which the import libraries bind to this name.
 *
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index, -2 to 2
 * @param[in] wSubCode  the 16-bit sub-code, low byte first on the wire
 * @param[in] lpData    the payload; read only; may be null when nLen is 0
 * @param[in] nLen      payload length, 0 to 502 bytes
 * @return 1 when sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandEx2(HQMX560 hQMX560, int nTarget, int wSubCode,
                                                           const void *lpData, int nLen);

/**
 * @brief Sends a command with a one-byte sub-code whose stream may span several
 * packets.
 *
 * The first packet holds "#", nHeaderLen (two bytes, most significant first,
 * unchanged), ":", the target letter, the sub-code, the head, the stream
 * length + 1 (two bytes, most significant first) and the first stream bytes;
 * the stream then fills the following packets from offset 0, and the end mark
 * "." follows its last byte (in one more packet when the stream ends exactly at
 * a packet's end). Sending stops at the first packet the transport does not
 * take whole.
 *
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index, -2 to 2
 * @param[in] bSubCode    the sub-code (low 8 bits)
 * @param[in] nHeaderLen  the value of the length field (the library's own
 *                        commands pass 2)
 * @param[in] lpHead      head bytes after the sub-code; read only; may be null
 * @param[in] nHeadLen    their number, at most 503 (0 or less: none)
 * @param[in] lpStream    the stream; read only; must not be null
 * @param[in] nStreamLen  its length, 1 or more
 * @return 1 when every packet was sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560_SendCommandIrregular(HQMX560 hQMX560, int nTarget, int bSubCode,
                                              int nHeaderLen, const void *lpHead, int nHeadLen,
                                              const void *lpStream, int nStreamLen);

/**
 * @brief As QMX560_SendCommandIrregular(), with a two-byte sub-code (low byte
 * first) and a head of at most 502 bytes.
 *
 * A __stdcall function: the Windows DLL exports it as
 * _QMX560_SendCommandExIrregular\@32, which the import libraries bind to this name.
 *
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index, -2 to 2
 * @param[in] wSubCode    the 16-bit sub-code
 * @param[in] nHeaderLen  the value of the length field
 * @param[in] lpHead      head bytes; read only; may be null
 * @param[in] nHeadLen    their number, at most 502 (0 or less: none)
 * @param[in] lpStream    the stream; read only; must not be null
 * @param[in] nStreamLen  its length, 1 or more
 * @return 1 when every packet was sent whole, 0 otherwise.
 */
QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandExIrregular(HQMX560 hQMX560, int nTarget,
                                              int wSubCode, int nHeaderLen,
                                              const void *lpHead, int nHeadLen,
                                              const void *lpStream, int nStreamLen);

/** @} */

/* ---- error state and display -------------------------------------------- */

/**
 * @defgroup errors Error state and display
 * Why the last failing call failed: three process-wide values, sticky.
 *
 * The library code (QMX560_GetError(), #QMX560USB_ERR_NONE ...) says what
 * failed. With code 6 the system's error code of the failed host-file call is
 * kept (QMX560_GetWindowsError(): a Windows error code on Windows, an errno
 * value elsewhere); with code 5 the player's own code (QMX560_GetInternalError(),
 * #QMX560INT_ERR_UNKNOWN ...). Each of these two describes the latest error
 * of its kind: read it only while the library code says so. A call that
 * succeeds leaves the error in place, except the two format calls, which store
 * 0; read the error after a call that returned 0. Calls whose documentation
 * says "unchanged" or "none is set" fail without recording anything. Where a
 * call lists error 5 for a refusal, an answer that is not well framed or
 * carries an unknown status counts as one, with the player's code -1.
 * @{
 */

/**
 * @brief The library error code of the latest failure (0 when none was recorded).
 * @return the code, #QMX560USB_ERR_NONE to #QMS560USB_ERR_VERIFY, or any value
 *         a host stored with QMX560_SetError().
 */
QMX560USB_API int          QMX560_GetError(void);

/**
 * @brief Stores a library error code; any value is accepted, and 0 clears the
 * error (for example before a sequence of calls).
 *
 * The system code and the player's code are left as they were.
 * @param[in] nError  the code to store
 */
QMX560USB_API void         QMX560_SetError(int nError);

/**
 * @brief The system error code kept with the latest error 6
 * (#QMX560USB_ERR_WINDOWS): a Windows error code on Windows, an errno value
 * elsewhere.
 * @return the code; meaningful while QMX560_GetError() returns 6.
 */
QMX560USB_API unsigned int QMX560_GetWindowsError(void);

/**
 * @brief Records a host-file failure: the library code becomes 6 and the system
 * code is kept.
 * @param[in] dwWindowsError  the system error code, or 0 for the calling
 *                            thread's last error at this moment
 */
QMX560USB_API void         QMX560_SetWindowsError(unsigned int dwWindowsError);

/**
 * @brief The player's own code kept with the latest error 5
 * (#QMX560USB_ERR_INTERNAL).
 * @return 0 to 255 as the player sent it (0 also when its refusal carried no
 *         code), or -1 (#QMX560INT_ERR_MALFORMED) for an answer that was not
 *         well framed or had an unknown status; meaningful while
 *         QMX560_GetError() returns 5.
 */
QMX560USB_API int          QMX560_GetInternalError(void);

/**
 * @brief Records a refusal: the library code becomes 5 and the player's code is
 * kept; any value is accepted.
 * @param[in] nInternalError  the player's code
 */
QMX560USB_API void         QMX560_SetInternalError(int nInternalError);

/**
 * @brief Shows an error in a task-modal message box with an error icon and an
 * OK button, and returns when the user closes it.
 *
 * The text: "QMX560 No Error" for 0; for 5 "QMX560USB_ERR_INTERNAL - " and the
 * player's code name (for example "QMX560INT_ERR_ECC"), or the code in
 * parentheses when it has no name ("QMX560USB_ERR_INTERNAL(-1)"); for 6 the
 * system's message for the system code ("System Internal Errors(null)" when it
 * has none); for every other code its name, for example
 * "QMS560USB_ERR_USERBREAK", or "QMX560 Unknown Error(15)" for a code without
 * one. The text is at most 511 characters. The error state is not changed, on
 * any path: without memory for the text nothing is shown.
 *
 * @par Windows
 * The box has the system's default caption. Where the library has no windows
 * (Linux) nothing is shown, unless a window callback is registered
 * (QMX560_SetWindowCallback()), which receives the box as an event; such
 * hosts use QMX560_GetErrorText().
 *
 * @param[in] hWnd            the box's owner window, or null
 * @param[in] nError          the library code to show; 0 for the recorded one
 * @param[in] dwWindowsError  used with code 6: the system error code; 0 for the
 *                            calling thread's last error at the time of the call
 */
QMX560USB_API void         QMX560_DispError(QMX560_HWND hWnd, int nError, unsigned int dwWindowsError);

#ifdef QMX560USB_EXTENSIONS
/**
 * @brief The text QMX560_DispError() shows for the recorded error state
 * (QMX560_DispError(NULL, 0, QMX560_GetWindowsError())), for hosts without
 * windows.
 *
 * An extension of this library: not among the Windows DLL's exports.
 * The error state is not changed, on any path.
 *
 * @param[out] lpszBuffer  receives the text, cut to nSize - 1 bytes and
 *                         NUL-terminated; nothing is written past nSize bytes;
 *                         may be null to ask for the length
 * @param[in]  nSize       the buffer's size in bytes; 0 or less writes nothing
 * @return the text's full length in bytes without the terminator (at most
 *         511), whatever the buffer's size: a result of nSize or more means the
 *         text was cut.
 */
QMX560USB_API int          QMX560_GetErrorText(char *lpszBuffer, int nSize);
#endif

/** @} */

/* ---- file system ------------------------------------------------------- */

/**
 * @defgroup filesystem File system
 * The current directory of a target: listing, copying files to and from the
 * player, deleting, renaming and replacing files, and directories.
 *
 * Targets are the player's media: 0 "M" (#QMX560_TARGET_M), 1 "S", 2 "U"; the
 * target index is passed to the player unchecked. The player names a file by
 * its index, a number the player assigns itself (a download's acknowledgement
 * carries the new file's index, which the progress window shows); the library
 * neither checks nor interprets it. The simulated player (qmx560sim.h) numbers
 * the files of a directory by their place among the file records of
 * QMX560_Refresh(), from 0; a real player's numbering is its own. Host names
 * and paths are 8-bit texts in the host's code page; long names travel as
 * UTF-16 through the OEM code page (on Linux through the locale's code page).
 * The long operations show the progress window (template 1009) under the owner
 * window hWnd while they work: its title, the file's index, the status line
 * (normally the host path), the percentage, the bar, the transfer rate and a
 * Cancel button; a Cancel ends the transfer with error 14 after sending the
 * player an abort request. On Windows the progress bar needs its window class
 * (InitCommonControlsEx with ICC_PROGRESS_CLASS); without it, transfers run to
 * their end with no window and no Cancel. Where the library has no windows
 * nothing is shown, unless a window callback is registered.
 * @{
 */

/**
 * @brief Lists the files of the current directory of a target.
 *
 * Entries of directories and volume labels, deleted and empty slots are
 * skipped; long names are gathered from their long-name entries. A slot packet
 * that does not arrive ends the listing early, and so does one that comes
 * short, after its whole slots (the packets after it are still read, not
 * examined): the call still succeeds with the records gathered so far, and the
 * summary's nSlotsMissing counts the announced slots that were not examined. A host that acts on what is absent
 * from a listing (deleting what the player does not hold, for one) checks
 * that nSlotsMissing is 0 first.
 *
 * @param[in]     hQMX560      the open handle
 * @param[in]     nTarget      target index
 * @param[out]    lpDriveInfo  the listing's summary (QMX560_DRIVEINFO:
 *                             nFileCount is the player's file count, nFilesMet
 *                             the file entries met, nSlotsMissing the announced
 *                             slots that did not arrive, 0 when nFileCount is 0;
 *                             nDirsMet is 0); may be null
 * @param[out]    lpEntries    array that receives one QMX560_ENTRY per file, in
 *                             the player's order
 * @param[in,out] lpnCount     on entry the array's capacity in records; on
 *                             return the number of records stored, at most the
 *                             capacity and at most nFileCount. May be null: then
 *                             no record is stored.
 * @return 1 on success, 0 on failure.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or its answer not received.
 */
QMX560USB_API int QMX560_Refresh(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                 QMX560_ENTRY *lpEntries, int *lpnCount);

/**
 * @brief Lists the files and the directories of the current directory of a
 * target.
 *
 * As QMX560_Refresh(), with the entries whose attribute is exactly 0x10 (plain
 * directories, "." and ".." included) stored apart and counted in nDirsMet.
 * Its slots are examined whatever the file count says, so nSlotsMissing counts
 * every announced slot that did not arrive: a listing cut short succeeds with
 * the files and directories gathered so far and a nonzero nSlotsMissing, also
 * for a directory that holds only directories.
 *
 * @par Firmware
 * Above 1.42 (0x14201 or later) the two-letter listing command. Up to 1.42 the
 * call is QMX560_Refresh(): no directory is listed and *lpnDirectories is 0.
 *
 * @param[in]     hQMX560         the open handle
 * @param[in]     nTarget         target index
 * @param[out]    lpDriveInfo     the summary (nSlotsMissing 0 for a whole
 *                                listing); may be null
 * @param[out]    lpFiles         array for the file records
 * @param[in,out] lpnFiles        capacity of lpFiles on entry, records stored
 *                                on return (at most nFileCount); may be null
 * @param[out]    lpDirectories   array for the directory records
 * @param[in,out] lpnDirectories  capacity of lpDirectories on entry, records
 *                                stored on return; may be null
 * @return 1 on success, 0 on failure.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or its answer not received.
 */
QMX560USB_API int QMX560_RefreshEx(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                   QMX560_ENTRY *lpFiles, int *lpnFiles,
                                   QMX560_ENTRY *lpDirectories, int *lpnDirectories);

/**
 * @brief Copies a host file to the current directory of a target (download:
 * host to device). The player names the new file after the path's last part.
 *
 * The file carries the time of sending. The player's acknowledgement gives
 * the new file's index, which the progress window shows; the call does not
 * return it (on the simulated player, the file's place in a new listing is
 * its index).
 *
 * @par Firmware
 * From 1.3 (0x13000) the name travels as long-name records; before, as an 8.3
 * short name made from it.
 *
 * @par Windows
 * The progress window titled "Downloading", with the new file's index and the
 * host path, updated after each block of up to 16384 bytes; Cancel stops it.
 *
 * @param[in] hWnd      owner of the progress window; may be null
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index
 * @param[in] lpszPath  the host file to send; only read
 * @return 1 when the whole file was sent, 0 otherwise.
 * @par Errors
 * - 6 #QMX560USB_ERR_WINDOWS: the host file cannot be opened or its size read;
 *   nothing sent; the system code is kept.
 * - 8 #QMX560USB_ERR_FILE_TOOBIG: the file is 4 GiB or larger; nothing sent.
 * - 13 #QMS560USB_ERR_INVALID_FILENAME: the name is refused; nothing sent.
 *   Before 1.3: a path whose only "." is its first character (".hidden"); a
 *   folder in front of such a name is not refused there: "DIR/.hidden" goes
 *   out as the short name qmx560.HID. From 1.3: a last part whose only "." is
 *   its first character, as in "DIR/.hidden".
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: from 1.3, no memory for the name records;
 *   nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command or a data block was not sent, or the
 *   answer not received; or reading the host file failed, or it shrank, once
 *   its data had begun: the rest is not sent, the player is sent the abort
 *   request, and QMX560_GetWindowsError() holds the host file's system code
 *   (after a transfer failure it keeps whatever it held). In every case the
 *   player may hold a partial file.
 * - 9 #QMX560USB_ERR_DISKFULL: the player refused the file with its code 25.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused the file for another reason.
 * - 14 #QMS560USB_ERR_USERBREAK: Cancel was pressed; the abort request was sent.
 */
QMX560USB_API int QMX560_Download(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, const char *lpszPath);

/**
 * @brief Copies a file of the player to a host file (upload: device to host).
 *
 * The host file at lpszPath is created or overwritten. In mode 0 it is
 * truncated as the data begins, so a failed upload loses a file that was
 * there. Modes 1 and 2 receive into a temporary "$560" file in the host's
 * temporary folder, which replaces lpszPath only once it is whole (no audio
 * conversion is made: the bytes are the player's), so a failure leaves a file
 * at lpszPath as it was. A failed upload leaves no file of its making: the
 * file it created is deleted.
 *
 * When the host file (or the temporary file) cannot be created, the player
 * has already been asked for the data: it is sent the abort request, and its
 * data is not read, so that the next command gets its own answer.
 *
 * @par Firmware
 * From 1.3 (0x13000) the index travels in two bytes; before, its low 8 bits.
 *
 * @par Windows
 * The progress window titled "Uploading...", with nIndex and the status text.
 *
 * @param[in] hWnd        owner of the progress window; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index
 * @param[in] nIndex      the file's index, as the player numbers its files
 * @param[in] lpszPath    the host file to create
 * @param[in] lpszStatus  the window's status line; null shows lpszPath
 * @param[in] dwSize      the file's size in bytes (dwFileSize of its
 *                        QMX560_ENTRY): exactly this many bytes are received
 * @param[in] nMode       #QMX560_UPLOAD_PLAIN, #QMX560_UPLOAD_MVF or
 *                        #QMX560_UPLOAD_ADPCM
 * @return 1 when the whole file was written, 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: a mode other than 0, 1 and 2; nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent, an answer or a data block
 *   not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 * - 6 #QMX560USB_ERR_WINDOWS: the host file (or the temporary file) cannot be
 *   created (the abort request was sent), written (the rest of the data is
 *   still taken from the player; a short write gives the system's disk-full
 *   code) or moved into place; the system code is kept. After a failed write
 *   that a failed receive follows, the error is 4 and QMX560_GetWindowsError()
 *   holds the write's code.
 * - 14 #QMS560USB_ERR_USERBREAK: Cancel was pressed; the abort request was sent.
 */
QMX560USB_API int QMX560_Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                const char *lpszPath, const char *lpszStatus,
                                unsigned int dwSize, int nMode);

/**
 * @brief Deletes a file of the player by its index.
 *
 * @par Firmware
 * From 1.3 (0x13000) the index travels in two bytes; before, its low 8 bits.
 *
 * @par Windows
 * The delete window (template 144) shows the index and the name while the
 * player works; it is closed before the call returns, and its Cancel does
 * nothing.
 *
 * @param[in] hWnd      owner of the delete window; may be null
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index
 * @param[in] nIndex    the file's index
 * @param[in] lpszName  the file's name, shown in the window only; may be null
 * @return 1 when the player deleted the file, 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_Delete(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                const char *lpszName);

/**
 * @brief Renames a file of the player.
 *
 * @par Firmware
 * From 1.3 (0x13000) the new name travels as long-name records, and the
 * renamed entry keeps the listed file's attribute, times, first cluster and
 * size (from lpEntry); before, an 8.3 short name and the index's low 8 bits.
 *
 * @param[in] hQMX560      the open handle
 * @param[in] nTarget      target index
 * @param[in] nIndex       the file's index
 * @param[in] lpszNewName  the new name; only the part after the last "\\",
 *                         "/" or ":" counts
 * @param[in] lpEntry      the file's record from the listing; read from 1.3
 *                         on, where it must not be null
 * @return 1 when the player renamed the file, 0 otherwise.
 * @par Errors
 * - 13 #QMS560USB_ERR_INVALID_FILENAME: the name is refused (a new name, or
 *   from 1.3 its last part, whose only dot is its first character, such as
 *   .hidden); nothing sent.
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: from 1.3, no memory for the name records,
 *   or lpEntry is null; nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_Rename(HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszNewName,
                                const QMX560_ENTRY *lpEntry);

/**
 * @brief Asks the player to replace one file by another, both named by index;
 * what the player does with the pair is its own.
 *
 * @par Firmware
 * From 1.3 (0x13000) each index travels in two bytes; before, its low 8 bits.
 *
 * @param[in] hQMX560  the open handle
 * @param[in] nTarget  target index
 * @param[in] nIndex1  the first file's index
 * @param[in] nIndex2  the second file's index
 * @return 1 when the player accepted, 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_Replace(HQMX560 hQMX560, int nTarget, int nIndex1, int nIndex2);

/**
 * @brief Reads the medium information of a target.
 *
 * @par Firmware
 * 1.42 (0x14200) or later.
 *
 * @param[in]  hQMX560  the open handle
 * @param[in]  nTarget  target index
 * @param[out] lpInfo   receives the first 32 bytes of the player's answer as
 *                      received (framing and status included) and 27 zero
 *                      bytes; may be null
 * @return 1 on success, 0 on failure.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.42 (nothing sent), or
 *   the player refused (its code is kept, QMX560_GetInternalError()).
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 */
QMX560USB_API int QMX560_GetMediumInfo(HQMX560 hQMX560, int nTarget, QMX560_MEDIUMINFO *lpInfo);

/**
 * @brief Makes a directory the current directory of its target.
 *
 * @par Firmware
 * 1.43 (0x14300) or later.
 *
 * @param[in] hQMX560  the open handle
 * @param[in] nTarget  target index
 * @param[in] cluster  the directory's cluster: the low 16 bits of
 *                     dwFirstCluster of its record (QMX560_RefreshEx())
 * @return 1 when the player changed directory, 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.43; nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_ChangeDirectory(HQMX560 hQMX560, int nTarget, int cluster);

/**
 * @brief Makes a directory in the current directory of a target.
 *
 * @par Firmware
 * 1.43 (0x14300) or later.
 *
 * @param[in] hQMX560   the open handle
 * @param[in] nTarget   target index
 * @param[in] lpszName  the new directory's name; only the part after the last
 *                      "\\", "/" or ":" counts
 * @return 1 when the player made the directory, 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.43; nothing sent.
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: no memory for the name records.
 * - 13 #QMS560USB_ERR_INVALID_FILENAME: the name is refused (its last part's
 *   only dot is its first character, such as .config), or it needs more than
 *   15 records (a long name of more than 182 characters); nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_MakeDirectory(HQMX560 hQMX560, int nTarget, const char *lpszName);

/**
 * @brief Removes a directory of the current directory of a target.
 *
 * @par Firmware
 * 1.43 (0x14300) or later.
 *
 * @param[in] hQMX560  the open handle
 * @param[in] nTarget  target index
 * @param[in] cluster  the directory's cluster, as for QMX560_ChangeDirectory()
 * @return 1 when the player removed the directory, 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.43; nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused, with its code.
 */
QMX560USB_API int QMX560_RemoveDirectory(HQMX560 hQMX560, int nTarget, int cluster);

/**
 * @brief Renames a directory of the current directory of a target.
 *
 * The renamed entry keeps the listed directory's attribute, times, first
 * cluster and size.
 *
 * @par Firmware
 * 1.43 (0x14300) or later.
 *
 * @param[in] hQMX560      the open handle
 * @param[in] nTarget      target index
 * @param[in] lpszNewName  the new name; only the part after the last "\\",
 *                         "/" or ":" counts
 * @param[in] lpEntry      the directory's record from QMX560_RefreshEx(); its
 *                         dwFirstCluster names the directory; must not be null
 * @return 1 when the player renamed the directory, 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.43; nothing sent.
 * - 13 #QMS560USB_ERR_INVALID_FILENAME: the name is refused (its last part's
 *   only dot is its first character); nothing sent.
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: no memory for the name records, or
 *   lpEntry is null.
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 */
QMX560USB_API int QMX560_RenameDirectory(HQMX560 hQMX560, int nTarget, const char *lpszNewName,
                                         const QMX560_ENTRY *lpEntry);

/**
 * @brief The path of the current directory of a target, as "/" followed by
 * each level's long name (or short name) and "/" between levels.
 *
 * @par Firmware
 * From 1.43 (0x14300) the player is asked; before, the answer is "/" without
 * asking.
 *
 * @param[in]  hQMX560     the open handle
 * @param[in]  nTarget     target index
 * @param[out] lpszBuffer  receives the path, cut to nSize - 1 bytes and
 *                         NUL-terminated; "/" is written first (an empty text
 *                         when nSize is 1), so a failure before the walk
 *                         leaves "/" and one during it the part written so far
 * @param[in]  nSize       the buffer's size in bytes; with less than 1, or a
 *                         null buffer, nothing is written or asked and the
 *                         result is 1
 * @return 1 on success, 0 on failure.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent, or an answer or a packet
 *   of the path not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: no memory for the walk.
 */
QMX560USB_API int QMX560_GetCurrentDirectory(HQMX560 hQMX560, int nTarget, char *lpszBuffer, int nSize);

/** @} */

/* ---- formatting ----------------------------------------------------------- */

/**
 * @defgroup formatting Formatting
 * Formatting a medium of the player. All files of the target are lost.
 *
 * Both calls store error 0 on success (the only calls that clear the error).
 * A started format runs to the player's last answer or to an error: its
 * window's Cancel is not consulted. After an error no further answer is read.
 * @{
 */

/**
 * @brief Formats the medium of a target.
 *
 * @par Firmware
 * From 1.2 (0x12000) the two-letter format command, whose percentages the
 * progress window follows; before, the one-letter command and a single
 * answer.
 *
 * @par Windows
 * From 1.2 the progress window titled "Formating..." with the status
 * "Formating..." and the player's percentage; before, the small wait window
 * (template 101) until the answer arrives. Each answer must arrive within the
 * read time-out (QMX560_SetTimeout()).
 *
 * @param[in] hWnd     owner of the window; may be null
 * @param[in] hQMX560  the open handle
 * @param[in] nTarget  target index
 * @return 1 when the player formatted the medium (error 0 stored), 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent, or an answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused or answered malformed.
 */
QMX560USB_API int QMX560_Format(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget);

/**
 * @brief Low-level formats the medium of a target.
 *
 * @par Firmware
 * 1.2 (0x12000) or later.
 *
 * @par Windows
 * The progress window titled "Low Level Formating..." with the status
 * "Formating..." and the player's percentage.
 *
 * @param[in] hWnd     owner of the window; may be null
 * @param[in] hQMX560  the open handle
 * @param[in] nTarget  target index
 * @return 1 when the player formatted the medium (error 0 stored), 0 otherwise.
 * @par Errors
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.2; nothing sent.
 * - 4 #QMX560USB_ERR_USB: the command was not sent, or an answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused or answered malformed.
 */
QMX560USB_API int QMX560_FormatLow(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget);

/** @} */

/* ---- firmware ---------------------------------------------------------------- */

/**
 * @defgroup firmware Firmware
 * Converting a firmware image, upgrading the player's boot code or codec
 * firmware, and the firmware version that chooses the commands' forms.
 *
 * Version numbers hold each decimal digit of the version text in a
 * hexadecimal nibble: 1.2 is 0x12000, 1.43 is 0x14300, 2 is 0x20000. The
 * effective version (the host's expected version when set, else the player's)
 * decides, process-wide:
 *
 * | version | from it on |
 * |---|---|
 * | 1.2 (0x12000) | QMX560_FormatLow(); both formats follow percentages |
 * | 1.3 (0x13000) | answers' two-byte length; long names in QMX560_Download() and QMX560_Rename(); two-byte file indexes; QMX560_DownloadFont() |
 * | 1.42 (0x14200) | QMX560_GetMediumInfo() |
 * | above 1.42 (0x14201) | QMX560_RefreshEx() lists directories |
 * | 1.43 (0x14300) | the directory calls; QMX560_GetCurrentDirectory() asks the player |
 *
 * An operation the firmware is too old for fails with error 11 before
 * anything is sent. 0 (no version known) is below every threshold.
 * @{
 */

/**
 * @brief Converts an Intel HEX file to a flat binary image whose offset 0
 * stands for a start address.
 *
 * Data below the start address is dropped (a record across it keeps its
 * tail), gaps are filled with zero bytes, and the output ends with the highest
 * data at or above the start address (empty, with result 1, when there is
 * none). Records may come in any order (a later one wins where they overlap).
 * Type 00 is data; type 02 sets the base address to the segment times 16 and
 * type 04 to the upper address times 65536 plus the record's own address
 * field, the last of either holding; every other type but 01 (03, 05 and any
 * other) is skipped. Blank lines (spaces, tabs and carriage returns only) are
 * skipped. The conversion ends with result 1 at the type 01 record, at the end
 * of the input or at a DOS end-of-file mark (0x1A). Hex digits may be of either
 * case; checksums are not checked, and another character in a field counts as
 * the digit 0. Needs no player; docs/hex-conversion.md compares the rules with
 * other converters.
 *
 * @param[in] lpszHexFile  the Intel HEX file to read
 * @param[in] lpszBinFile  the binary file to create or overwrite
 * @param[in] dwSkipAddr   the address that becomes offset 0 of the image
 * @return 1 on success; 0 when the input cannot be opened or the output
 *         created, a line is neither a record (beginning with ":") nor blank,
 *         a record is cut short (by the end of its line or of the input), a
 *         data record reaches past the 4 GiB address space, memory runs out,
 *         or a read or write fails. A failed conversion leaves no output file.
 * @par Errors
 * None is set, on any path.
 */
QMX560USB_API int ConvertHexToBin(const char *lpszHexFile, const char *lpszBinFile, unsigned int dwSkipAddr);

/**
 * @brief Writes new boot code or codec firmware to the player from a binary
 * image (see ConvertHexToBin()).
 *
 * Three stages: a preparation command, the erase of the area (counted steps,
 * or a plain acknowledgement followed by a second command that answers when
 * the erase is done), and the image in 512-byte blocks (the last one padded
 * with zeros). Nothing is retried, and no command is sent after a failure
 * (an image that cannot be read to its end is followed by the abort request).
 * The erase and the write need a read time-out long enough for them.
 *
 * @par Windows
 * The erase window titled "Boot Code Upgrade" or "Codec Upgrade" with the
 * status "Boot Area Erasing..." or "Codec Area Erasing..." (and "Wait about 20
 * seconds...." while an erase reports no steps), then the transfer window with
 * lpszStatus and the percentage. Neither can be cancelled.
 *
 * @param[in] hWnd        owner of the windows; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] bBootCode   nonzero: the boot code area; 0: the codec area
 * @param[in] nParam      upgrade parameter; its low byte goes to the player
 *                        in the preparation command
 * @param[in] lpszImage   the binary image file; only read. A boot image is at
 *                        most 8192 bytes; any image is 1 to 65535 blocks of
 *                        512 bytes
 * @param[in] lpszStatus  the transfer window's status line; may be null (empty)
 * @return 1 when the player took the whole image, 0 otherwise.
 * @par Errors
 * - 6 #QMX560USB_ERR_WINDOWS: the image cannot be opened or its size read
 *   (the system code); an image of unusable size (empty, a boot image over 8192
 *   bytes, over 65535 blocks, 4 GiB or more) gives the system code 1903.
 *   Nothing is sent in these cases.
 * - 4 #QMX560USB_ERR_USB: a command or a block was not sent, or an answer not
 *   received; or the image could not be read to its end once its blocks had
 *   begun: the area was erased and part of the image written, the abort request
 *   was sent (the player leaves its data phase, so the next command gets its
 *   own answer), and QMX560_GetWindowsError() gives the file's system code.
 * - 5 #QMX560USB_ERR_INTERNAL: a checked answer refused or malformed.
 * - 15 #QMX560USB_ERR_ERASE_DENIED: the player refused the erase with reason "D".
 * - 16 #QMS560USB_ERR_VERIFY: the player refused the erase with reason "X" or "Y".
 */
QMX560USB_API int QMX560_UpgradeFirmware(QMX560_HWND hWnd, HQMX560 hQMX560, int bBootCode, int nParam,
                                         const char *lpszImage, const char *lpszStatus);

/**
 * @brief Reads the player's firmware version again (the open calls do it
 * already).
 *
 * Sets the version text (QMX560_GetFirmwareVersionString()), the player's
 * version number (QMX560_GetFirmwareVersion()) and the effective version.
 * The answer is the player's identification text, a space and space-separated
 * fields, the last of them the version text. An answer without the
 * identification text leaves an empty text and version 0. A recognised answer
 * with fewer than three fields after it gives version 0 too; with three
 * fields and no fourth, 1.1 (vendor 0x04E8, product 0x1003) or 1.2 (other
 * players); with a fourth field and no nonzero version text after it, 1.25.
 * None of these is an error.
 *
 * @param[in] hQMX560  the open handle
 * @return 1 when the identification answer was received, 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not
 *   received; the player's version is then 0 and the text null. A success
 *   leaves the error state as it was.
 */
QMX560USB_API int          QMX560_RetrieveFirmwareVersion(HQMX560 hQMX560);

/**
 * @brief The version number read from the player (the host's expected version
 * does not change it).
 * @return the number, for example 0x14300 for 1.43; 0 when none was read.
 */
QMX560USB_API unsigned int QMX560_GetFirmwareVersion(void);

/**
 * @brief The player's identification text as the last retrieval read it (at
 * most 63 characters), whose last field is the version text.
 * @return a text owned by the library, valid until the next retrieval or
 *         close; null before the first retrieval, after a failed one and
 *         after QMX560_Close(); empty when the answer was not recognised.
 */
QMX560USB_API const char  *QMX560_GetFirmwareVersionString(void);

/**
 * @brief The version number the host set with QMX560_SetExpectedFirmwareVersion().
 * @return the number, 0 when none is set.
 */
QMX560USB_API unsigned int QMX560_GetExpectedFirmwareVersion(void);

/**
 * @brief Sets the firmware version the library speaks to the player, in place
 * of the one the player reports.
 *
 * Takes effect at once, with or without an open player, and holds for every
 * later retrieval, until it is set to 0.
 *
 * @param[in] dwVersion  the version number (1.43 is 0x14300), or 0 to follow
 *                       the player's own version again
 */
QMX560USB_API void         QMX560_SetExpectedFirmwareVersion(unsigned int dwVersion);

/** @} */

/* ---- fonts and raw data ---------------------------------------------------- */

/**
 * @defgroup fonts Fonts and raw data
 * The player's one font (target "U"), and raw medium contents into host files.
 *
 * The library never looks inside a font: its bytes travel as they are.
 * @{
 */

/**
 * @brief Sends a font file to the player (download: host to device).
 *
 * @par Firmware
 * 1.3 (0x13000) or later.
 *
 * @par Windows
 * The progress window titled "Font Downloading....", with the host path;
 * Cancel stops it.
 *
 * @param[in] hWnd      owner of the progress window; may be null
 * @param[in] hQMX560   the open handle
 * @param[in] lpszPath  the font file; only read; the player gets its name
 *                      without the path
 * @return 1 when the whole font was sent, 0 otherwise.
 * @par Errors
 * - 7 #QMX560USB_ERR_MEMORY_ALLOC: no memory for the command.
 * - 6 #QMX560USB_ERR_WINDOWS: the file cannot be opened or its size read;
 *   nothing sent; the system code is kept.
 * - 8 #QMX560USB_ERR_FILE_TOOBIG: the file is 4 GiB or larger.
 * - 11 #QMX560USB_ERR_UNSUPPORTED: firmware older than 1.3; nothing sent.
 * - 13 #QMS560USB_ERR_INVALID_FILENAME: the name is longer than 501 bytes.
 * - 4 #QMX560USB_ERR_USB: the command or a block was not sent, or the answer
 *   not received; or reading the file failed, or it shrank, once its data had
 *   begun: the rest is not sent, the player is sent the abort request, and
 *   QMX560_GetWindowsError() holds the file's system code. The player may hold
 *   part of the font.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 * - 14 #QMS560USB_ERR_USERBREAK: Cancel was pressed; the abort request was sent.
 */
QMX560USB_API int QMX560_DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath);

/**
 * @brief Reads the name and size of the font the player holds.
 *
 * @param[in]  hQMX560  the open handle
 * @param[out] lpInfo   receives the name (at most 260 characters,
 *                      NUL-terminated) and dwFontSize in bytes; may be null
 * @return 1 on success, 0 on failure.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent, the answer not received,
 *   or its length is outside 7..509.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused, with its code.
 */
QMX560USB_API int QMX560_GetFontInfo(HQMX560 hQMX560, QMX560_FONTINFO *lpInfo);

/**
 * @brief Erases the player's font.
 *
 * @param[in] hQMX560  the open handle
 * @return 1 when the player erased it, 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent or the answer not received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused, with its code.
 */
QMX560USB_API int QMX560_EraseFont(HQMX560 hQMX560);

/**
 * @brief Reads the player's font back into a host file (upload: device to host).
 *
 * The host file is created or overwritten; a failed upload deletes it. When
 * it cannot be created, the player, which has already been asked for the
 * font, is sent the abort request and its data is not read, so that the next
 * command gets its own answer.
 *
 * @par Windows
 * The progress window titled "Font Uploading...", with the status text.
 *
 * @param[in] hWnd        owner of the progress window; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] lpszPath    the host file to create
 * @param[in] lpszStatus  the window's status line; null shows lpszPath
 * @param[in] dwSize      the font's size in bytes, as QMX560_GetFontInfo()
 *                        reported it: exactly this many bytes are received
 * @return 1 when the whole font was written, 0 otherwise.
 * @par Errors
 * - 4 #QMX560USB_ERR_USB: the command was not sent, the answer or a block not
 *   received.
 * - 5 #QMX560USB_ERR_INTERNAL: the player refused.
 * - 6 #QMX560USB_ERR_WINDOWS: the host file cannot be created (the abort
 *   request was sent) or written (the rest of the data is still taken from
 *   the player); the system code is kept.
 * - 14 #QMS560USB_ERR_USERBREAK: Cancel was pressed; the abort request was sent.
 */
QMX560USB_API int QMX560_UploadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath,
                                    const char *lpszStatus, unsigned int dwSize);

/**
 * @brief Reads a range of a target's raw medium contents into a host file, by
 * logical or physical address.
 *
 * The player is sent the start and start + count, each as its low 16 bits;
 * the units of the range are the player's. The host file is created or
 * overwritten; a failed upload deletes it. When it cannot be created, the
 * player is sent the abort request and its data is not read, as for
 * QMX560_UploadFont().
 *
 * @par Windows
 * The progress window titled "Font Uploading...", with the status text.
 *
 * @param[in] hWnd        owner of the progress window; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index
 * @param[in] dwStart     the range's start
 * @param[in] dwCount     the range's length
 * @param[in] lpszPath    the host file to create
 * @param[in] lpszStatus  the window's status line; null shows lpszPath
 * @param[in] dwSize      the number of bytes to receive and write
 * @param[in] bLogical    nonzero: logical addresses (as
 *                        QMX560_UploadRawDataLogical()); 0: physical
 * @return 1 when all dwSize bytes were written, 0 otherwise.
 * @par Errors
 * As QMX560_UploadFont(). There is no firmware test.
 */
QMX560USB_API int QMX560_UploadRawData(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                       unsigned int dwStart, unsigned int dwCount,
                                       const char *lpszPath, const char *lpszStatus,
                                       unsigned int dwSize, int bLogical);

/**
 * @brief QMX560_UploadRawData() by logical address.
 * @param[in] hWnd        owner of the progress window; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index
 * @param[in] dwStart     the range's start (low 16 bits sent)
 * @param[in] dwCount     the range's length (start + count sent, low 16 bits)
 * @param[in] lpszPath    the host file to create
 * @param[in] lpszStatus  the window's status line; null shows lpszPath
 * @param[in] dwSize      the number of bytes to receive and write
 * @return 1 when all dwSize bytes were written, 0 otherwise.
 * @par Errors
 * As QMX560_UploadFont().
 */
QMX560USB_API int QMX560_UploadRawDataLogical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                              unsigned int dwStart, unsigned int dwCount,
                                              const char *lpszPath, const char *lpszStatus,
                                              unsigned int dwSize);

/**
 * @brief QMX560_UploadRawData() by physical address.
 * @param[in] hWnd        owner of the progress window; may be null
 * @param[in] hQMX560     the open handle
 * @param[in] nTarget     target index
 * @param[in] dwStart     the range's start (low 16 bits sent)
 * @param[in] dwCount     the range's length (start + count sent, low 16 bits)
 * @param[in] lpszPath    the host file to create
 * @param[in] lpszStatus  the window's status line; null shows lpszPath
 * @param[in] dwSize      the number of bytes to receive and write
 * @return 1 when all dwSize bytes were written, 0 otherwise.
 * @par Errors
 * As QMX560_UploadFont().
 */
QMX560USB_API int QMX560_UploadRawDataPhysical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget,
                                               unsigned int dwStart, unsigned int dwCount,
                                               const char *lpszPath, const char *lpszStatus,
                                               unsigned int dwSize);

/** @} */

#ifdef QMX560USB_EXTENSIONS

/* ---- driver version (an extension, not among the Windows DLL's exports) ---- */

/**
 * @addtogroup library
 * @{
 */

/**
 * @brief The driver version QMX560_StartDLL() probed. An extension of this
 * library: not among the Windows DLL's exports.
 *
 * @return major * 100 + minor (6.02 is 602); 0 before the first start or when
 *         no current driver answered. 600 or more: the current driver serves
 *         every device call; less: the legacy driver.
 */
QMX560USB_API unsigned int QMX560_GetDriverVersion(void);

/** @} */

#endif /* QMX560USB_EXTENSIONS */

/* The window event records, without the callback call, are declared for a
 * Windows host that defines QMX560USB_WINDOW_EVENTS (one that turns the DLL's own
 * windows into the same events). */
#if defined(QMX560USB_EXTENSIONS) || defined(QMX560USB_WINDOW_EVENTS)

/* ---- host window callback ------------------------------------------------- */

/**
 * @defgroup callback Host window callback
 * An extension for hosts without Win32 windows, or that draw their own: not
 * among the Windows DLL's exports.
 *
 * One host callback receives what the library's windows would show (the
 * progress window, the delete window, the format wait window and message
 * boxes) and can press their buttons the way a click would.
 *
 * Events come in the order in which the windows change; dwWindowId numbers the
 * windows 1, 2, ... in the order of creation, and a number is never used
 * again. Return 0 from every event but #QMX560_WINDOW_EVENT_MESSAGE_BOX and
 * #QMX560_WINDOW_EVENT_PUMP. Texts in an event are valid only during the
 * call. A window created and destroyed without being shown gives no event.
 * @{
 */

/**
 * @name Event kinds
 * The nKind of a QMX560_WINDOW_EVENT.
 * @{
 */
/** A window is shown. nTemplateId: 1009 progress, 144 delete, 101 format wait.
 *  lpszTitle, lpszIndex and lpszStatus are its title, index line and status
 *  line (the delete window's status line is the file name), the template's own
 *  texts where the library set none; dwLow and dwHigh are the bar's range
 *  (progress window only). */
#define QMX560_WINDOW_EVENT_CREATED      1
/** A text of a shown window was set: nControlId (0 for the title), nLine
 *  (QMX560_WINDOW_LINE_...), lpszText ("" when cleared). The percentage line
 *  of a transfer changes only when the whole percentage does, the rate line
 *  only when the damped rate does. */
#define QMX560_WINDOW_EVENT_TEXT         2
/** The bar's range of a shown window: dwLow, dwHigh, as the library gave them
 *  (a low above the high is possible). */
#define QMX560_WINDOW_EVENT_RANGE        3
/** The bar's position: dwPosition. */
#define QMX560_WINDOW_EVENT_POSITION     4
/** The window is gone. */
#define QMX560_WINDOW_EVENT_DESTROYED    5
/** A message box: lpszText, lpszCaption (null for the default caption),
 *  dwFlags (the Win32 MB_ flags); dwWindowId is the owner when it is one of
 *  the library's windows, else 0. The library waits for the callback; its
 *  result is the box's result (0 counts as 1, OK). */
#define QMX560_WINDOW_EVENT_MESSAGE_BOX  6
/** The library pumps messages, for dwWindowId (0 when it names none of its
 *  windows). Return #QMX560_WINDOW_PRESS_CANCEL to press Cancel, or
 *  #QMX560_WINDOW_PRESS_PAUSE to toggle Pause, of that window (of the newest
 *  shown window when dwWindowId is 0), as a click would; return 0 to press
 *  nothing. The delete and format windows ignore presses. */
#define QMX560_WINDOW_EVENT_PUMP         7
/** @} */

/**
 * @name Window lines
 * The nLine of a #QMX560_WINDOW_EVENT_TEXT event: which line of the window a
 * text is.
 * @{
 */
#define QMX560_WINDOW_LINE_OTHER    0  /**< a control without a line of its own */
#define QMX560_WINDOW_LINE_TITLE    1  /**< the window's title */
#define QMX560_WINDOW_LINE_STATUS   2  /**< the status line (a path, a file name, a stage) */
#define QMX560_WINDOW_LINE_INDEX    3  /**< the file's index */
#define QMX560_WINDOW_LINE_PERCENT  4  /**< the percentage (or "position / range") */
#define QMX560_WINDOW_LINE_RATE     5  /**< the transfer rate */
/** @} */

/**
 * @name Presses
 * What a callback returns from #QMX560_WINDOW_EVENT_PUMP to press a button.
 * @{
 */
#define QMX560_WINDOW_PRESS_CANCEL  2     /**< press Cancel: the transfer ends with error 14 */
#define QMX560_WINDOW_PRESS_PAUSE   1001  /**< toggle Pause of a transfer */
/** @} */

/** @brief One event of the library's windows. */
typedef struct QMX560_WINDOW_EVENT {
    unsigned int dwSize;        /**< sizeof(QMX560_WINDOW_EVENT) */
    int          nKind;         /**< QMX560_WINDOW_EVENT_... */
    unsigned int dwWindowId;    /**< the window, 0 for none */
    int          nTemplateId;   /**< the window's dialog template */
    int          nControlId;    /**< TEXT, RANGE, POSITION: the control */
    int          nLine;         /**< TEXT: QMX560_WINDOW_LINE_... */
    const char  *lpszText;      /**< TEXT: the text; CREATED: the title; MESSAGE_BOX: the text */
    const char  *lpszTitle;     /**< CREATED: the title */
    const char  *lpszIndex;     /**< CREATED: the index line */
    const char  *lpszStatus;    /**< CREATED: the status line */
    const char  *lpszCaption;   /**< MESSAGE_BOX: the caption, or null */
    unsigned int dwLow;         /**< CREATED, RANGE: the bar's range, low end */
    unsigned int dwHigh;        /**< CREATED, RANGE: the bar's range, high end */
    unsigned int dwPosition;    /**< POSITION: the bar's position */
    unsigned int dwFlags;       /**< MESSAGE_BOX: the MB_ flags */
} QMX560_WINDOW_EVENT;

/**
 * @brief The host's callback: one event of the library's windows.
 * @param lpContext  the pointer given to QMX560_SetWindowCallback()
 * @param lpEvent    the event; valid only during the call
 * @return the box's result for a message box, a press for a pump, else 0.
 */
typedef int (*QMX560_WINDOW_CALLBACK)(void *lpContext, const QMX560_WINDOW_EVENT *lpEvent);

#endif /* QMX560USB_EXTENSIONS || QMX560USB_WINDOW_EVENTS */

#ifdef QMX560USB_EXTENSIONS

/**
 * @brief Installs the window callback for the whole process, in place of the
 * current window layer.
 *
 * Registering another callback only swaps the callback. Register and
 * unregister between library calls, never from inside an event.
 *
 * @param[in] lpfnCallback  the callback; null puts back the window layer that
 *                          was current before
 * @param[in] lpContext     handed back with every event
 */
QMX560USB_API void QMX560_SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext);

/** @} */

#endif /* QMX560USB_EXTENSIONS */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- record layouts, checked at compile time ------------------------------ */
/** @cond LAYOUT_CHECKS */

/* static_assert where the compiler has it (C++11, C11); elsewhere (C89, C99,
 * and Microsoft's C compiler without /std:c11) a file-scope array type whose
 * size is negative when a layout is wrong, which fails to compile the same way. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#  define QMX560_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define QMX560_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#  define QMX560_LAYOUT_NAME2(line) qmx560_layout_check_##line
#  define QMX560_LAYOUT_NAME(line) QMX560_LAYOUT_NAME2(line)
#  define QMX560_STATIC_ASSERT(c, m) typedef char QMX560_LAYOUT_NAME(__LINE__)[(c) ? 1 : -1]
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
/** @endcond */

#endif /* QMX560USB_H */
