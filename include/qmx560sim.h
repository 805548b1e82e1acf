/*
 * qmx560sim.h - the simulation interface of the QMX560USB library.
 *
 * Owns: the public calls that put a simulated USB bus behind the library. After
 * QMX560SIM_Install every device call of the library (qmx560usb.h) reaches the
 * driver stand-in, which answers the driver's requests from a simulated bus; the
 * devices on that bus are either models of the host's own (a table of transfer
 * callbacks) or the built-in player emulator, whose media live in a folder.
 *
 * The same happens at QMX560_StartDLL when the environment holds QMX560_SIM=DIR:
 * the stand-in answers as driver version 6.02 and one player is attached under
 * vendor 0x11BB, product 0x9003, unique id 1, instance id
 * "USB\VID_11BB&PID_9003\SIM0001", with its media in DIR (QMX560_SIM_FIRMWARE
 * sets its firmware version text, "1.43" when unset; QMX560_SIM_BUS sets the
 * bus's pace as QMX560SIM_SetBusPace does: "high", "full", "RATE" or
 * "RATE:LATENCY_US", and a value it does not know is said once on standard
 * error and leaves the bus unpaced; QMX560_SIM_CUT_LISTINGS cuts listings short:
 * "all", or the numbers of listings of this process counted from 1 and
 * separated by commas, as in "2" or "1,3"; each listing it names, with or
 * without directories, answers its header and then every read of its slot
 * packets fails as with QMX560SIM_FAULT_FAIL, and the player answers the next
 * command in step; a value it does not understand is said once on standard
 * error and cuts nothing).
 *
 * Results are 1 for success and 0 for failure unless a call says otherwise. The
 * calls are process-wide and not thread-safe, like the rest of the library.
 */
#ifndef QMX560SIM_H
#define QMX560SIM_H

#include "qmx560usb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A simulated device: the transfers the bus routes to it. lpContext is the
 * pointer given at attach. Each transfer returns the bytes moved, or -1 for a
 * failed transfer (also a time-out; a model should fail at once rather than
 * wait for dwTimeout milliseconds). */
typedef struct QMX560SIM_DEVICE_OPS {
    /* each returns the bytes moved, or -1 for a failed transfer (also a time-out) */
    /* Host to device on endpoint dwEndpoint (bit 7 clear). */
    int  (*BulkOut)(void *lpContext, unsigned int dwEndpoint, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout);
    /* Device to host on endpoint address dwEndpoint (bit 7 set), into lpBuffer of dwLength bytes. */
    int  (*BulkIn)(void *lpContext, unsigned int dwEndpoint, unsigned char *lpBuffer, unsigned int dwLength, unsigned int dwTimeout);
    /* A control transfer on pipe 0: the 8-byte setup packet, then dwLength data bytes (lpData may be null when 0). */
    int  (*ControlOut)(void *lpContext, const unsigned char *lpSetup8, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout);
    void (*Halt)(void *lpContext, unsigned int dwEndpointAddress);   /* may be null */
    void (*Select)(void *lpContext);   /* interface selection or registration; may be null */
} QMX560SIM_DEVICE_OPS;

/* Replaces the driver port by the driver stand-in over an empty simulated bus,
 * and the present-device list by the bus's own. dwWd6Version is the number the
 * current driver ("\\.\WINDRVR6") answers the version request with (602 for
 * 6.02); 0: that device file does not exist. bLegacyDriver nonzero: the legacy
 * driver's device file "\\.\WINDRVR" exists too. A simulation installed before
 * is uninstalled first. Call QMX560_StartDLL afterwards to probe the new driver. */
QMX560USB_API int  QMX560SIM_Install(unsigned int dwWd6Version, int bLegacyDriver); /* replaces the driver port by the stand-in over an empty simulated bus, and the present-device list by the bus's own; dwWd6Version 0: "\\.\WINDRVR6" does not exist */

/* Detaches every device (players are destroyed, their media stay in their
 * folders) and gives back the platform's own driver port and device list.
 * Nothing happens when no simulation is installed. */
QMX560USB_API void QMX560SIM_Uninstall(void);   /* detaches everything and gives back the platform's own driver port and device list */

/* Attaches a device of the host's own to the simulated bus, after the devices
 * attached before it (scans and the present-device list keep the attach order).
 * dwUniqueId must be nonzero and not in use; lpszSetupClass "USB", "HID" or any
 * other class name; lpszInstanceId the instance id text the present-device list
 * shows (for example "USB\VID_11BB&PID_9003\0001"); lpOps with BulkOut, BulkIn
 * and ControlOut set (copied; lpContext is passed back to them). Fails when no
 * simulation is installed. */
QMX560USB_API int  QMX560SIM_AttachDevice(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszSetupClass /* "USB", "HID" or any other */, const char *lpszInstanceId, const QMX560SIM_DEVICE_OPS *lpOps, void *lpContext);

/* Attaches the player emulator as a device of the "USB" class with the instance
 * id "USB\VID_vvvv&PID_pppp\SIMnnnn" (ids in upper-case hexadecimal, the unique
 * id in decimal). lpszDir is the folder of its media (M.img, S.img), created
 * when missing (its parent must exist); a folder without images gets both, made
 * and formatted at once. lpszFirmware is its firmware version text (null: "1.43").
 *
 * One player, one user: the player claims its folder with an exclusive lock,
 * taken before its images are opened and held until it is detached, the
 * simulation is uninstalled or the process ends. A folder another player holds,
 * in this process or another, is not attached (QMX560SIM_ATTACH_IN_USE).
 *
 * A folder or image the process may not write gives a read-only player: listing,
 * upload, medium information, font upload and raw reads work; every command that
 * would change its media (write, delete, rename, replace, making, removing or
 * renaming a directory, format, firmware, font download and erase) is refused
 * with device-internal code 24, "QMX560INT_ERR_NOT_PERMITTED".
 *
 * Fails when no simulation is installed, the unique id is 0 or in use, or the
 * folder cannot be claimed; QMX560SIM_GetAttachStatus says what was found. */
QMX560USB_API int  QMX560SIM_AttachPlayer(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszDir /* its media; created when missing */, const char *lpszFirmware /* version text, "1.43" */);

/* What the last attach of a player (QMX560SIM_AttachPlayer, or the one QMX560_SIM
 * asks for at QMX560_StartDLL) found; QMX560SIM_ATTACH_FAILED before any. */
#define QMX560SIM_ATTACH_OK         0  /* attached: an existing player, writable */
#define QMX560SIM_ATTACH_CREATED    1  /* attached: the folder held no player, a new one was made */
#define QMX560SIM_ATTACH_READ_ONLY  2  /* attached read-only: the folder or its images may not be written */
#define QMX560SIM_ATTACH_IN_USE     3  /* not attached: another program has the player */
#define QMX560SIM_ATTACH_NOT_FOLDER 4  /* not attached: the path exists and is not a folder */
#define QMX560SIM_ATTACH_NO_PARENT  5  /* not attached: the folder's parent does not exist */
#define QMX560SIM_ATTACH_FAILED     6  /* not attached: another failure */
QMX560USB_API int  QMX560SIM_GetAttachStatus(void);

/* Detaches the device with this unique id (a player is destroyed). Later
 * transfers to it fail, as after unplugging. Fails when there is no such device. */
QMX560USB_API int  QMX560SIM_Detach(unsigned int dwUniqueId);

/* Fault kinds for QMX560SIM_InjectFault. */
#define QMX560SIM_FAULT_NONE        0  /* none: the device's pending faults are dropped */
#define QMX560SIM_FAULT_FAIL        1  /* the transfer fails (-1); the device sees nothing */
#define QMX560SIM_FAULT_SHORT       2  /* the transfer moves half the bytes asked (rounded down): a
                                        * bulk out gives the device only those, a bulk in reports
                                        * only those */
#define QMX560SIM_FAULT_EMPTY       3  /* the transfer moves no bytes and reports 0 */
#define QMX560SIM_FAULT_TIMEOUT     4  /* the transfer fails (-1) as a time-out would, at once */
#define QMX560SIM_FAULT_CORRUPT     5  /* the transfer runs with every 61st byte from the fifth
                                        * (offsets 4, 65, 126, ...) inverted: the host gets them so
                                        * from a bulk in, the device from a bulk out or a control
                                        * transfer (setup packet first) */
#define QMX560SIM_FAULT_DISCONNECT  6  /* the device is unplugged: detached (a player is destroyed,
                                        * its media stay in its folder) and this transfer and every
                                        * later one fail */

/* Makes one transfer of an attached device go wrong, so that a host can see how
 * it copes with a failing player. nTransfer counts the device's bulk and control
 * transfers from this call on, whatever their direction: 1 is the next transfer,
 * 2 the one after it. nKind is one of the QMX560SIM_FAULT_ kinds; several faults
 * may wait at once, each at its own transfer (a fault for a transfer that already
 * has one replaces it). QMX560SIM_FAULT_NONE drops every
 * fault waiting for the device (nTransfer is then not read).
 *
 * QMX560SIM_GetTransferCount() tells how many transfers an operation takes: read
 * it before and after a run without faults. Fails when no simulation is installed,
 * no device has this unique id, nTransfer is 0 or nKind is unknown. */
QMX560USB_API int  QMX560SIM_InjectFault(unsigned int dwUniqueId, unsigned int nTransfer /* 1: the next */, int nKind /* QMX560SIM_FAULT_ */);

/* The bulk and control transfers the bus has routed to the device since it was
 * attached (selections and halts are not transfers); 0 when no device has this
 * unique id. */
QMX560USB_API unsigned int QMX560SIM_GetTransferCount(unsigned int dwUniqueId);

/* Paces the simulated bus as a real one: from this call on, every bulk and
 * control transfer takes at least dwLatencyUs microseconds plus the bytes it
 * moved (a control transfer's 8-byte setup packet included; a failed transfer
 * moves none) at dwBytesPerSecond, so that a host sees its progress window,
 * Cancel and time-outs at a real player's pace. The device model's own work
 * counts towards that time; the rest is slept on a monotonic clock. 0 for both
 * (the default after QMX560SIM_Install): unpaced, transfers return as soon as the
 * model answers; 0 bytes per second alone: the latency only. A high-speed player
 * is 40000000 bytes per second and 125 microseconds ("high" for QMX560_SIM_BUS),
 * a full-speed one 1000000 and 1000 ("full"). Fails when no simulation is
 * installed. */
QMX560USB_API int  QMX560SIM_SetBusPace(unsigned int dwBytesPerSecond /* 0: bytes cost nothing */, unsigned int dwLatencyUs /* per transfer */);

#ifdef __cplusplus
}
#endif

#endif /* QMX560SIM_H */
