/*
 * qmx560sim.h - the simulation interface of the QMX560USB library: every call,
 * code and record a host or a test uses to put a simulated USB bus behind the
 * library, each with its documentation.
 */
/**
 * @file qmx560sim.h
 * @brief The simulation interface of the QMX560USB library: a simulated USB bus
 * with players that live in folders, or device models of the host's own.
 *
 * Owns: the public calls that put a simulated USB bus behind the library. After
 * QMX560SIM_Install every device call of the library (qmx560usb.h) reaches the
 * driver stand-in, which answers the driver's requests from a simulated bus; the
 * devices on that bus are either models of the host's own (a table of transfer
 * callbacks) or the built-in player emulator, whose media live in a folder.
 *
 * The same happens at QMX560_StartDLL when the environment holds QMX560_SIM=DIR:
 * the stand-in answers as driver version 6.02 and a player is attached under
 * vendor 0x11BB, product 0x9003, with its media in DIR, under the unique id the
 * folder keeps in its file "unique-id" (a number from 10000 to 99999, chosen
 * and kept there at the folder's first attach; a folder that may not be written
 * gets one from its identity on the host) and the instance id
 * "USB\VID_11BB&PID_9003\SIMnnnnn" of that id. QMX560_SIM may name several
 * folders, separated by ':' (';' on Windows) as the search path separates
 * folders: each is a player of its own, attached in that order, and a folder
 * whose kept id another player on the bus has is given a new one
 * (QMX560SIM_GetPlayer() tells what was found for each). QMX560_SIM_FIRMWARE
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
 *
 * Conventions shared by every call here:
 *  - None of them reads or sets the library's error state (QMX560_GetError()):
 *    a call of this header says its outcome by its result alone, also when
 *    memory runs out (it then fails).
 *  - The Windows DLL does not export these calls, like the extensions of
 *    qmx560usb.h: a Windows host reaches the simulated player through
 *    QMX560_SIM in its environment alone.
 *  - A player's folder holds its media as plain FAT16 images, M.img (64 MiB)
 *    and S.img (256 MiB, both sparse), which other FAT tools read too, with its
 *    boot and codec areas (boot.bin, codec.bin) and its font (font.bin).
 */
#ifndef QMX560SIM_H
#define QMX560SIM_H

#include "qmx560usb.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup simulation Simulation
 * A simulated USB bus behind the library: installing it, attaching players and
 * device models, unplugging them, faults, and the bus's pace.
 *
 * A device on the bus is named by its unique id, as the driver names a real
 * one: QMX560_GetUniqueID(), QMX560_OpenEx() and QMX560_TestConnectionEx() see
 * the simulated devices under their ids, in the order they were attached.
 * @{
 */

/**
 * @brief A simulated device: the transfers the bus routes to it.
 *
 * lpContext is the pointer given at attach. Each transfer returns the bytes
 * moved, or -1 for a failed transfer (also a time-out; a model should fail at
 * once rather than wait for dwTimeout milliseconds).
 */
typedef struct QMX560SIM_DEVICE_OPS {
    /** Host to device on endpoint dwEndpoint (bit 7 clear): the bulk-out
     *  transfer of dwLength bytes at lpData; returns the bytes taken, or -1.
     *  Required. */
    int  (*BulkOut)(void *lpContext, unsigned int dwEndpoint, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout);
    /** Device to host on endpoint address dwEndpoint (bit 7 set), into
     *  lpBuffer of dwLength bytes; returns the bytes written there (at most
     *  dwLength), or -1. Required. */
    int  (*BulkIn)(void *lpContext, unsigned int dwEndpoint, unsigned char *lpBuffer, unsigned int dwLength, unsigned int dwTimeout);
    /** A control transfer on pipe 0: the 8-byte setup packet lpSetup8, then
     *  dwLength data bytes (lpData may be null when dwLength is 0); returns
     *  the data bytes taken, or -1 to stall it. The library's only request is the abort
     *  of a data phase, 40 01 00 00 00 00 00 00 without data. Required. */
    int  (*ControlOut)(void *lpContext, const unsigned char *lpSetup8, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout);
    /** The host halts (resets) the pipe of endpoint address
     *  dwEndpointAddress. May be null. */
    void (*Halt)(void *lpContext, unsigned int dwEndpointAddress);
    /** The host selects (registers) the device's interface, as every open does.
     *  May be null. */
    void (*Select)(void *lpContext);
} QMX560SIM_DEVICE_OPS;

/**
 * @brief Puts the simulated bus behind the library: replaces the driver port by
 * the driver stand-in over an empty simulated bus, and the present-device list
 * by the bus's own.
 *
 * A simulation installed before is uninstalled first. Call QMX560_StartDLL()
 * afterwards to probe the new driver; a device opened before belongs to the
 * old driver and must not be used.
 *
 * @param[in] dwWd6Version  the number the current driver ("\\.\WINDRVR6")
 *     answers the version request with: 602 for 6.02 (600 or more: the current
 *     backend serves the device calls); 0: that device file does not exist
 * @param[in] bLegacyDriver nonzero: the legacy driver's device file
 *     ("\\.\WINDRVR") exists too
 * @return 1 (0 only when memory runs out).
 */
QMX560USB_API int  QMX560SIM_Install(unsigned int dwWd6Version, int bLegacyDriver);

/**
 * @brief Takes the simulated bus away: detaches every device (players are
 * destroyed, their media stay in their folders, and their folders are
 * released) and gives back the platform's own driver port and device list.
 *
 * Nothing happens when no simulation is installed. A handle opened on the
 * simulated bus must not be used afterwards; close and free it first.
 */
QMX560USB_API void QMX560SIM_Uninstall(void);

/**
 * @brief Attaches a device of the host's own to the simulated bus, after the
 * devices attached before it (scans and the present-device list keep the
 * attach order).
 *
 * @param[in] dwVendorId      its USB vendor id
 * @param[in] dwProductId     its USB product id
 * @param[in] dwUniqueId      the driver's unique id for it: nonzero and not in use
 * @param[in] lpszSetupClass  its device setup class: "USB", "HID" or any other
 *                            class name (the connection test looks at "USB"
 *                            and "HID" devices only); must not be null
 * @param[in] lpszInstanceId  the instance id text the present-device list
 *                            shows, for example "USB\VID_11BB&PID_9003\0001";
 *                            copied; must not be null
 * @param[in] lpOps           the transfers, with BulkOut, BulkIn and
 *                            ControlOut set; copied; must not be null
 * @param[in] lpContext       handed back to every transfer; may be null
 * @return 1 when attached; 0 when no simulation is installed, an argument is
 *         null, or the unique id is 0 or in use.
 */
QMX560USB_API int  QMX560SIM_AttachDevice(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszSetupClass, const char *lpszInstanceId, const QMX560SIM_DEVICE_OPS *lpOps, void *lpContext);

/**
 * @brief Attaches the player emulator, whose media live in a folder, as a
 * device of the "USB" class with the instance id
 * "USB\VID_vvvv&PID_pppp\SIMnnnn" (the ids in upper-case hexadecimal, the
 * unique id in decimal).
 *
 * A folder without images gets both, made and formatted at once. One player,
 * one user: the player claims its folder with an exclusive lock, taken before
 * its images are opened and held until it is detached, the simulation is
 * uninstalled or the process ends. A folder another player holds, in this
 * process or another, is not attached.
 *
 * A folder or image the process may not write gives a read-only player:
 * listing, upload, medium information, font upload and raw reads work; every
 * command that would change its media (write, delete, rename, replace, making,
 * removing or renaming a directory, format, firmware, font download and erase)
 * is refused with device-internal code 24, "QMX560INT_ERR_NOT_PERMITTED".
 *
 * A folder marked unplugged (QMX560SIM_Unplug()) is not attached
 * (#QMX560SIM_ATTACH_UNPLUGGED) but waits: the player comes onto the bus, under
 * this unique id, at the first scan after the folder is plugged in. A player
 * unplugged while attached leaves the bus and comes back the same way.
 *
 * QMX560SIM_GetAttachStatus() says afterwards what was found.
 *
 * @param[in] dwVendorId    its USB vendor id
 * @param[in] dwProductId   its USB product id
 * @param[in] dwUniqueId    the driver's unique id for it: nonzero and not in use
 * @param[in] lpszDir       the folder of its media (M.img, S.img); created when
 *                          missing, whose parent must exist; must not be null
 *                          or empty
 * @param[in] lpszFirmware  its firmware version text, as the identification
 *                          answer carries it ("1.3", "1.43"); null: "1.43"
 * @return 1 when attached (#QMX560SIM_ATTACH_OK, #QMX560SIM_ATTACH_CREATED or
 *         #QMX560SIM_ATTACH_READ_ONLY); 0 when no simulation is installed, the
 *         unique id is 0 or in use, or the folder cannot be claimed or made.
 */
QMX560USB_API int  QMX560SIM_AttachPlayer(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszDir, const char *lpszFirmware);

/**
 * @name Attach status
 * What QMX560SIM_GetAttachStatus() returns.
 * @{
 */
#define QMX560SIM_ATTACH_OK         0  /**< attached: an existing player, writable */
#define QMX560SIM_ATTACH_CREATED    1  /**< attached: the folder held no player, a new one was made */
#define QMX560SIM_ATTACH_READ_ONLY  2  /**< attached read-only: the folder or its images may not be written */
#define QMX560SIM_ATTACH_IN_USE     3  /**< not attached: another program, or another attach in this one, has the player */
#define QMX560SIM_ATTACH_NOT_FOLDER 4  /**< not attached: the path exists and is not a folder */
#define QMX560SIM_ATTACH_NO_PARENT  5  /**< not attached: the folder's parent does not exist */
#define QMX560SIM_ATTACH_FAILED     6  /**< not attached: another failure (no simulation, a unique id 0 or in use, an image that cannot be made) */

#define QMX560SIM_ATTACH_UNPLUGGED  7  /**< not attached: the folder is marked unplugged
                                        *   (QMX560SIM_Unplug()); it is attached once plugged */
/** @} */

/**
 * @brief What the last attach of a player found: QMX560SIM_AttachPlayer(), or
 * the one that QMX560_SIM asks for at QMX560_StartDLL().
 * @return one of the QMX560SIM_ATTACH_ values; #QMX560SIM_ATTACH_FAILED before
 *         any attach. With several folders in QMX560_SIM, the first folder's.
 */
QMX560USB_API int  QMX560SIM_GetAttachStatus(void);

/**
 * @brief Who holds a player's folder (QMX560SIM_GetPlayer()).
 */
typedef struct QMX560SIM_HOLDER {
    unsigned int dwProcessId;   /**< the process holding it; 0: not known */
    char szProgram[64];         /**< its program, as it describes itself (QMX560SIM_SetHolder())
                                 *   or as the system names it; "" when not known */
    char szMountPoint[4096];    /**< the folder it shows the player in; "" for none */
} QMX560SIM_HOLDER;

/**
 * @brief A player the environment or QMX560SIM_AttachPlayer() asked for, by its
 * folder, and what became of it.
 */
typedef struct QMX560SIM_PLAYER {
    char szFolder[4096];        /**< its folder, as given */
    unsigned int dwUniqueId;    /**< its unique id; 0 when not known (a folder in use that keeps none) */
    char szInstanceId[64];      /**< the instance id it is listed under */
    int nStatus;                /**< its attach status: on the bus (#QMX560SIM_ATTACH_OK,
                                 *   #QMX560SIM_ATTACH_CREATED, #QMX560SIM_ATTACH_READ_ONLY) or
                                 *   why not (#QMX560SIM_ATTACH_IN_USE, #QMX560SIM_ATTACH_UNPLUGGED,
                                 *   #QMX560SIM_ATTACH_NOT_FOLDER, #QMX560SIM_ATTACH_NO_PARENT) */
    QMX560SIM_HOLDER holder;    /**< #QMX560SIM_ATTACH_IN_USE: who holds it, as far as it is known */
} QMX560SIM_PLAYER;

/**
 * @brief The players asked for, in order: what each folder gave. A player
 * unplugged through its folder (QMX560SIM_Unplug()) stays in the list as
 * #QMX560SIM_ATTACH_UNPLUGGED and comes back onto the bus, under the same unique
 * id, at the first scan (QMX560_GetUniqueID(), QMX560_TestConnectionEx(), an
 * open) after it was plugged in again.
 * @return the number of players; 0 when no simulation is installed.
 */
QMX560USB_API unsigned int QMX560SIM_GetPlayerCount(void);

/**
 * @brief One player of QMX560SIM_GetPlayerCount(), counted from 0.
 * @param[in]  nIndex    which player
 * @param[out] lpPlayer  filled; must not be null
 * @return 1; 0 when there is no such player or lpPlayer is null.
 */
QMX560USB_API int  QMX560SIM_GetPlayer(unsigned int nIndex, QMX560SIM_PLAYER *lpPlayer);

/**
 * @brief How this process describes itself to others while it holds a player's
 * folder: the folder's holder record (the file "in-use", in a folder that may be
 * written) says its process id, the program and the mount point, so that a
 * program the folder refuses can say who has the player. Applies to the folders
 * held now and those claimed later; may be called before QMX560_StartDLL().
 *
 * @param[in] lpszProgram     the program, as "qmx560 mount"; null or "": the name
 *                            the system knows the process by
 * @param[in] lpszMountPoint  the folder it shows the player in; null or "": none
 * @return 1.
 */
QMX560USB_API int  QMX560SIM_SetHolder(const char *lpszProgram, const char *lpszMountPoint);

/**
 * @brief Pulls the simulated player in a folder out of its socket, as pulling a
 * real player's cable does, from any process: the folder is marked (the file
 * "unplugged"), and the program that has the player attached takes it off its
 * bus at its next transfer after the mark (within a tenth of a second): that
 * transfer and every later one fail at once, and the folder is released. While
 * the mark is there no program attaches the player (#QMX560SIM_ATTACH_UNPLUGGED).
 * Needs no simulation installed.
 *
 * @param[in] lpszDir  the player's folder
 * @return 1; 0 when the folder does not exist or may not be written.
 */
QMX560USB_API int  QMX560SIM_Unplug(const char *lpszDir);

/**
 * @brief Plugs the player in a folder back in: the mark goes. A program that had
 * it attached finds it again at its next scan or open, under the same unique id.
 * Needs no simulation installed.
 *
 * @param[in] lpszDir  the player's folder
 * @return 1 (also when it was not unplugged); 0 when the folder does not exist
 *         or the mark cannot be removed.
 */
QMX560USB_API int  QMX560SIM_Plug(const char *lpszDir);

/**
 * @brief Detaches the device with this unique id, as unplugging it would: a
 * player is destroyed (its media stay in its folder, which is released), and
 * later transfers to it fail. A player detached so does not come back when its
 * folder is plugged in (also one waiting unplugged, which this call forgets).
 *
 * @param[in] dwUniqueId  the device's unique id
 * @return 1 when it was detached; 0 when no simulation is installed or no
 *         device has this unique id.
 */
QMX560USB_API int  QMX560SIM_Detach(unsigned int dwUniqueId);

/**
 * @name Fault kinds
 * The nKind of QMX560SIM_InjectFault().
 * @{
 */
#define QMX560SIM_FAULT_NONE        0  /**< none: the device's pending faults are dropped */
#define QMX560SIM_FAULT_FAIL        1  /**< the transfer fails (-1); the device sees nothing */
#define QMX560SIM_FAULT_SHORT       2  /**< the transfer moves half the bytes asked (rounded down): a
                                        *   bulk out gives the device only those, a bulk in reports
                                        *   only those */
#define QMX560SIM_FAULT_EMPTY       3  /**< the transfer moves no bytes and reports 0 */
#define QMX560SIM_FAULT_TIMEOUT     4  /**< the transfer fails (-1) as a time-out would, at once */
#define QMX560SIM_FAULT_CORRUPT     5  /**< the transfer runs with every 61st byte from the fifth
                                        *   (offsets 4, 65, 126, ...) inverted: the host gets them so
                                        *   from a bulk in, the device from a bulk out or a control
                                        *   transfer (setup packet first) */
#define QMX560SIM_FAULT_DISCONNECT  6  /**< the device is unplugged: detached (a player is destroyed,
                                        *   its media stay in its folder) and this transfer and every
                                        *   later one fail */
/** @} */

/**
 * @brief Makes one transfer of an attached device go wrong, so that a host can
 * see how it copes with a failing player.
 *
 * Several faults may wait at once, each at its own transfer; a fault for a
 * transfer that already has one replaces it. QMX560SIM_GetTransferCount()
 * tells how many transfers an operation takes: read it before and after a run
 * without faults.
 *
 * @param[in] dwUniqueId  the device's unique id
 * @param[in] nTransfer   which transfer, counting the device's bulk and control
 *                        transfers from this call on, whatever their
 *                        direction: 1 is the next one, 2 the one after it. Not
 *                        read for #QMX560SIM_FAULT_NONE
 * @param[in] nKind       one of the QMX560SIM_FAULT_ kinds;
 *                        #QMX560SIM_FAULT_NONE drops every fault waiting for
 *                        the device
 * @return 1 when the fault waits (or the faults were dropped); 0 when no
 *         simulation is installed, no device has this unique id, nTransfer is
 *         0 or nKind is unknown.
 */
QMX560USB_API int  QMX560SIM_InjectFault(unsigned int dwUniqueId, unsigned int nTransfer, int nKind);

/**
 * @brief The bulk and control transfers the bus has routed to a device since
 * it was attached (selections and halts are not transfers).
 *
 * @param[in] dwUniqueId  the device's unique id
 * @return the count; 0 when no simulation is installed or no device has this
 *         unique id.
 */
QMX560USB_API unsigned int QMX560SIM_GetTransferCount(unsigned int dwUniqueId);

/**
 * @brief Paces the simulated bus as a real one, from this call on, so that a
 * host sees its progress window, Cancel and time-outs at a real player's pace.
 *
 * Every bulk and control transfer then takes at least dwLatencyUs
 * microseconds plus the bytes it moved (a control transfer's 8-byte setup
 * packet included; a failed transfer moves none) at dwBytesPerSecond. The
 * device model's own work counts towards that time; the rest is slept on a
 * monotonic clock. A high-speed player is 40000000 bytes per second and 125
 * microseconds ("high" for QMX560_SIM_BUS), a full-speed one 1000000 and 1000
 * ("full"). 0 for both (the default after QMX560SIM_Install()): unpaced,
 * transfers return as soon as the model answers.
 *
 * @param[in] dwBytesPerSecond  the rate; 0: the bytes cost nothing (the
 *                              latency alone)
 * @param[in] dwLatencyUs       the time of every transfer, in microseconds
 * @return 1; 0 when no simulation is installed.
 */
QMX560USB_API int  QMX560SIM_SetBusPace(unsigned int dwBytesPerSecond, unsigned int dwLatencyUs);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* QMX560SIM_H */
