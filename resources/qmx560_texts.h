/*
 * qmx560_texts.h - every text the library shows, in one place.
 *
 * QMX560_STRING_TABLE lists the string table (id, text): the error names,
 * the device-internal error names, and the window titles and status texts.
 * The Windows resource script builds its STRINGTABLE from it and the other
 * builds compile it in (src/platform/texts.cpp), so no text is typed twice.
 * The QMX560_TPL_* texts are the dialog templates' own control texts, and the
 * QMX560_TEXT_* texts are the formats the library builds messages from.
 *
 * This file is read by the C preprocessor of both the compiler and the
 * resource compiler: keep it to #define lines.
 */
#ifndef QMX560_TEXTS_H
#define QMX560_TEXTS_H

#define QMX560_STRING_TABLE(X) \
    X(1, "QMX560USB_ERR_DEVICEDRIVER_OPEN") \
    X(2, "QMX560USB_ERR_DEVICEDRIVER_VERSION") \
    X(3, "QMX560USB_ERR_DEVICE_OPEN") \
    X(4, "QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value") \
    X(5, "QMX560USB_ERR_INTERNAL") \
    X(6, "QMX560USB_ERR_WINDOWS") \
    X(7, "QMX560USB_ERR_MEMORY_ALLOC") \
    X(8, "QMX560USB_ERR_FILE_TOOBIG") \
    X(9, "QMX560USB_ERR_DISKFULL") \
    X(10, "QMX560USB_ERR_FORMAT") \
    X(11, "QMX560USB_ERR_UNSUPPORTED") \
    X(12, "QMX560USB_ERR_NODISK") \
    X(13, "QMS560USB_ERR_INVALID_FILENAME") \
    X(14, "QMS560USB_ERR_USERBREAK") \
    X(16, "QMS560USB_ERR_VERIFY") \
    X(1000, "QMX560INT_ERR_UNKNOWN") \
    X(1001, "QMX560INT_ERR_FLASH_STATUS") \
    X(1002, "QMX560INT_ERR_CARD_NOT_DETECTED") \
    X(1003, "QMX560INT_ERR_CARD_CHANGED") \
    X(1004, "QMX560INT_ERR_NOT_ERASED") \
    X(1005, "QMX560INT_ERR_NOT_FORMATTED") \
    X(1006, "QMX560INT_ERR_INVALID_MBR") \
    X(1008, "QMX560INT_ERR_INVALID_FAT") \
    X(1009, "QMX560INT_ERR_INVALID_NAME") \
    X(1010, "QMX560INT_ERR_INVALID_HANDLE") \
    X(1011, "QMX560INT_ERR_INVALID_PARAM") \
    X(1012, "QMX560INT_ERR_NO_EMPTY_BLOCK") \
    X(1013, "QMX560INT_ERR_INVALID_BLOCK") \
    X(1014, "QMX560INT_ERR_ECC") \
    X(1015, "QMX560INT_ERR_FILE_OPENED") \
    X(1016, "QMX560INT_ERR_FILE_EXIST") \
    X(1017, "QMX560INT_ERR_TOTAL_FILE_NUM") \
    X(1018, "QMX560INT_ERR_EOF") \
    X(1019, "QMX560INT_ERR_FILE_NOT_OPENED") \
    X(1020, "QMX560INT_ERR_FILE_NOT_EXIST") \
    X(1021, "QMX560INT_ERR_NOT_FOUND") \
    X(1022, "QMX560INT_ERR_ROOT_DIR") \
    X(1024, "QMX560INT_ERR_NOT_PERMITTED") \
    X(1025, "QMX560INT_ERR_OUT_OF_MEMORY") \
    X(1026, "QMX560INT_ERR_SYSTEM_PARAMETER") \
    X(1027, "QMX560INT_ERR_INTERNAL") \
    X(1028, "QMX560INT_ERR_MMC") \
    X(1029, "QMX560INT_ERR_CANNOT_FORMATTING") \
    X(1030, "QMX560INT_ERR_ENCODER_FILE_SYSTEM") \
    X(1031, "QMX560INT_ERR_GET_USED_BLOCK") \
    X(1032, "QMX560INT_ERR_USB_SEND") \
    X(1033, "QMX560INT_ERR_USB_RECEIVE") \
    X(1034, "QMX560INT_ERR_OVER_MAX_DRIVE") \
    X(1035, "QMX560INT_ERR_INVALID_ADDRESS") \
    X(1036, "QMX560INT_ERR_DEVICE_ID") \
    X(1037, "QMX560INT_ERR_REOPEN_FILE") \
    X(1038, "QMX560INT_NOT_IMPLEMENTED") \
    X(1040, "QMX560INT_FONT_BLOCK_CHAIN") \
    X(3000, "Uploading...") \
    X(3001, "Downloading") \
    X(3002, "Formating...") \
    X(3003, "Low Level Formating...") \
    X(3004, "Font Uploading...") \
    X(3005, "Font Downloading....") \
    X(3015, "Boot Code Upgrade") \
    X(3016, "Codec Upgrade") \
    X(3017, "Boot Area Erasing...") \
    X(3018, "Codec Area Erasing...") \
    X(3019, "Wait about 20 seconds....") \
    X(3020, "Converting... (ADPCM -> WAV)") \
    X(3021, "Converting... (MVF -> WAV)")

/* string ids the library loads by name */
#define IDS_UPLOADING           3000
#define IDS_DOWNLOADING         3001
#define IDS_FORMATING           3002
#define IDS_LOWLEVEL_FORMATING  3003
#define IDS_FONT_UPLOADING      3004
#define IDS_FONT_DOWNLOADING    3005
#define IDS_BOOT_UPGRADE        3015
#define IDS_CODEC_UPGRADE       3016
#define IDS_BOOT_ERASING        3017
#define IDS_CODEC_ERASING       3018
#define IDS_ERASE_WAIT          3019
#define IDS_CONVERT_ADPCM       3020
#define IDS_CONVERT_MVF         3021
#define IDS_INTERNAL_BASE       1000

/* dialog templates and their controls */
#define IDD_PROGRESS            1009
#define IDD_DELETE              144
#define IDD_FORMAT_WAIT         101
#define IDC_CANCEL              2
#define IDC_PAUSE               1001   /* a command without a control */
#define IDC_RATE                1002
#define IDC_PROGRESS_BAR        1003
#define IDC_PERCENT             1004
#define IDC_STATUS              1005
#define IDC_INDEX               1006
#define IDC_DELETE_INDEX        1000
#define IDC_DELETE_NAME         1017

/* the templates' own texts */
#define QMX560_TPL_PROGRESS_CAPTION  "QMX560"
#define QMX560_TPL_CANCEL            "&Cancel"
#define QMX560_TPL_PROGRESS_BAR      "Progress1"
#define QMX560_TPL_PERCENT           " 0 %"
#define QMX560_TPL_STATUS            "STATUS"
#define QMX560_TPL_INDEX             "INDEX"
#define QMX560_TPL_RATE              "Speed"
#define QMX560_TPL_DELETE_CAPTION    "Deleting..."
#define QMX560_TPL_DELETE_NAME       "FileName"
#define QMX560_TPL_DELETE_TEXT       "Deleting..."
#define QMX560_TPL_FORMAT_CAPTION    "Format"
#define QMX560_TPL_FORMAT_TEXT       "Formating..."
#define QMX560_TPL_FONT_FACE         "MS Sans Serif"

/* texts the library builds messages from */
#define QMX560_TEXT_NO_ERROR         "QMX560 No Error"
#define QMX560_TEXT_UNKNOWN_ERROR    "QMX560 Unknown Error(%d)"
#define QMX560_TEXT_NAME_SEPARATOR   " - "
#define QMX560_TEXT_INTERNAL_CODE    "(%d)"
#define QMX560_TEXT_NO_SYSTEM_TEXT   "System Internal Errors(null)"
#define QMX560_TEXT_WARN_CAPTION     "Warning - VERSION"
#define QMX560_TEXT_WARN_PREFIX      "You are using version WinDriver "
#define QMX560_TEXT_WARN_VERSION     "v%d.%d (< 6.00)"
#define QMX560_TEXT_WARN_ADVICE      "\nPlease use WinDriver 6.0 or higher version"
#define QMX560_TEXT_IDENTIFICATION   "MORVENDAL QMX560 FILE SYSTEM"
#define QMX560_TEXT_COUNT            "%u / %u"
#define QMX560_TEXT_PERCENT          "%d %%"
#define QMX560_TEXT_RATE_WHOLE       "%d %s"
#define QMX560_TEXT_RATE_TENTHS0     "%d.0%d %s"
#define QMX560_TEXT_RATE_FRACTION    "%d.%d %s"
#define QMX560_TEXT_UNIT_KB          "KB/s"
#define QMX560_TEXT_UNIT_MB          "MB/s"
#define QMX560_TEXT_UNIT_GB          "GB/s"
#define QMX560_TEXT_TEMP_PREFIX      "$560"

/* the DLL's version resource: what the system shows of the file (no maker is
 * named: its company field stays empty) */
#define QMX560_TEXT_FILE_DESCRIPTION "Client library for QMX560 portable audio players"
#define QMX560_TEXT_PRODUCT_NAME     "QMX560USB"
#define QMX560_TEXT_FILE_NAME        "QMX560USB.dll"

#endif /* QMX560_TEXTS_H */
