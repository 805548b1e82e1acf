// umockdev_usb.cpp - USB devices faked beneath libusb with umockdev (see
// umockdev_usb.h): the sysfs entries, the restart under the preload library, and
// the usbfs request handler that runs on umockdev's worker thread.
#include "umockdev_usb.h"

#if defined(QMX560_HAVE_UMOCKDEV)

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace qmx560::test {
namespace {

// The name has no path, so the dynamic loader looks it up in its own search directories. The
// constructor's failure message quotes it too.
constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";
// Environment variables survive an exec, so this mark limits the program to one restart even when
// the preload library cannot be loaded.
constexpr char kRestartedMark[] = "QMX560_UMOCKDEV_RESTARTED";

// The preload library only takes effect from the start of a program: restart this
// one under it, once, before anything else runs.
[[maybe_unused]] const bool g_bRestarted = [] {
    // Either sign ends the lambda early: the library is already preloaded, or a restart has been
    // tried. Without the second test, a process whose LD_PRELOAD was dropped would exec itself
    // forever.
    const char *lpszPreload = std::getenv("LD_PRELOAD");
    if ((lpszPreload != nullptr && std::strstr(lpszPreload, "libumockdev-preload") != nullptr) ||
        std::getenv(kRestartedMark) != nullptr)
        return false;
    std::string szPreload = kPreloadLibrary;
    // Libraries the caller had preloaded stay in effect behind this one. An empty LD_PRELOAD adds
    // nothing, so no stray colon appears.
    if (lpszPreload != nullptr && *lpszPreload) szPreload += std::string(":") + lpszPreload;
    setenv("LD_PRELOAD", szPreload.c_str(), 1);
    setenv(kRestartedMark, "1", 1);
    // A sanitizer runtime would otherwise refuse a library loaded ahead of it.
    std::string szAsan = "verify_asan_link_order=0";
    // The caller's own sanitizer options are kept after the added one, joined by a colon.
    if (const char *lpszAsan = std::getenv("ASAN_OPTIONS")) szAsan += std::string(":") + lpszAsan;
    setenv("ASAN_OPTIONS", szAsan.c_str(), 1);
    char szSelf[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t nLen = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
    if (nLen <= 0) return false;
    szSelf[nLen] = 0;
    // A static initializer runs before main and is given no argv here, so the arguments are read
    // back from the kernel, which stores them separated by zero bytes.
    std::FILE *lpCmdline = std::fopen("/proc/self/cmdline", "rb");
    if (lpCmdline == nullptr) return false;
    std::string szArgs;
    char abChunk[4096];
    size_t nRead;
    while ((nRead = std::fread(abChunk, 1, sizeof abChunk, lpCmdline)) > 0) szArgs.append(abChunk, nRead);
    std::fclose(lpCmdline);
    std::vector<char *> argv;
    // Each step skips one argument and its zero byte: for "test\0-v\0" the offsets are 0 and 5,
    // and 8 ends the loop. An empty argument advances by one and is kept. The pointers lead into
    // szArgs, which must not change before execv.
    for (size_t i = 0; i < szArgs.size(); i += std::strlen(&szArgs[i]) + 1) argv.push_back(&szArgs[i]);
    argv.push_back(nullptr);
    // On success this does not return: the new program image starts over with the environment set
    // above and leaves at the first test.
    execv(szSelf, argv.data());
    return false;  // could not restart: the tests say so and skip
}();

// Gives two upper-case digits per byte without separators, the form the binary attribute in
// AddSysfs takes: bytes 0x12, 0x01 become "1201".
std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string szHex;
    char sz[3];
    for (uint8_t b : bytes) {
        std::snprintf(sz, sizeof sz, "%02X", b);
        szHex += sz;
    }
    return szHex;
}

// Device descriptor, then one configuration with interface 0: bulk-out endpoint 2
// and bulk-in endpoint 3 (address 0x83), as the player has them.
std::vector<uint8_t> Descriptors(const FakeDeviceSpec &spec) {
    // String index 3 is the one StandardControl answers with the serial number; index 0 in the
    // descriptor says that there is none.
    uint8_t bSerial = spec.serial.empty() ? 0 : 3;
    // Two-byte fields are little-endian, so vendor 0x11BB is stored as BB 11 and the packet size
    // 512 as 00 02. The configuration's total length 32 is 9 + 9 + 7 + 7 and has to grow with any
    // descriptor added here.
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64,
            static_cast<uint8_t>(spec.wVendorId), static_cast<uint8_t>(spec.wVendorId >> 8),
            static_cast<uint8_t>(spec.wProductId), static_cast<uint8_t>(spec.wProductId >> 8),
            0x00, 0x01, 0, 0, bSerial, 1,
            9, 2, 32, 0, 1, 1, 0, 0x80, 50,
            9, 4, 0, 0, 2, spec.bInterfaceClass, 0, 0, 0,
            7, 5, 0x02, 2, 0x00, 0x02, 0,
            7, 5, 0x83, 2, 0x00, 0x02, 0};
}

// Bus 1, address 2 gives "bus/usb/001/002". The sysfs record, attaching and detaching all build
// the name here, so they agree on the node.
std::string NodeName(const FakeDeviceSpec &spec) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "bus/usb/%03u/%03u", spec.bBus, spec.bAddress);
    return sz;
}

}  // namespace

// One device node and its usbfs state. The handler runs on umockdev's worker
// thread while the test's thread waits inside libusb; the lock guards what the
// test reads or changes meanwhile.
struct UmockdevUsb::Node {
    // This is the node's own copy: a disconnect request clears kernelDriver in it and leaves the
    // caller's spec alone.
    FakeDeviceSpec spec;
    // Not owned, so it must outlive the node. Its methods are called with the lock held, and
    // calling Log() or Unplug() for the same node from inside them would deadlock.
    FakeUsbDevice *lpDevice = nullptr;
    std::string szSysPath;
    // Holds one reference, or null when attaching failed; the destructors test for that.
    UMockdevIoctlBase *lpHandler = nullptr;
    std::mutex lock;
    // Set by Unplug. URBs already answered can still be reaped afterwards.
    bool bGone = false;
    UsbfsLog log;
    // Both queues own one reference per URB. Submit puts a URB in one of them, Discard moves it
    // from here to done, and Reap gives the reference up.
    std::deque<UMockdevIoctlData *> pending;  // submitted, not answered
    std::deque<UMockdevIoctlData *> done;     // answered, not yet reaped

    ~Node() {
        for (UMockdevIoctlData *lpUrb : pending) g_object_unref(lpUrb);
        for (UMockdevIoctlData *lpUrb : done) g_object_unref(lpUrb);
        if (lpHandler != nullptr) g_object_unref(lpHandler);
    }

    // Standard string descriptor reads (language list, serial number) are the
    // node's; every other control request goes to the device.
    int StandardControl(const uint8_t *lpSetup, uint8_t *lpData, int nLength, bool *lpbHandled) {
        *lpbHandled = lpSetup[0] == 0x80 && lpSetup[1] == 6 && lpSetup[3] == 3;
        // The 0 returned here is not a result: the caller looks at the flag first and then asks
        // the device.
        if (!*lpbHandled) return 0;
        std::vector<uint8_t> answer;
        if (lpSetup[2] == 0) {
            // Index 0 asks for the languages: length 4, type 3, then language 0x0409 in
            // little-endian order.
            answer = {4, 3, 0x09, 0x04};
        } else if (lpSetup[2] == 3 && !spec.serial.empty()) {
            // The length counts the two header bytes and two bytes per character: "QX7" gives 8.
            // It fits its single byte for serials of up to 126 characters.
            answer = {static_cast<uint8_t>(2 + 2 * spec.serial.size()), 3};
            // Descriptor strings are UTF-16LE, so an ASCII character is followed by a zero byte.
            for (char c : spec.serial) answer.insert(answer.end(), {static_cast<uint8_t>(c), 0});
        } else {
            return FakeUsbDevice::kStall;
        }
        // The host may ask for less than the whole descriptor, or offer more room than it needs;
        // the smaller size is moved and reported.
        int nCopy = std::min<int>(nLength, static_cast<int>(answer.size()));
        std::memcpy(lpData, answer.data(), static_cast<size_t>(nCopy));
        return nCopy;
    }

    // Carries the transfer out at once, within the submit request, and leaves the URB to be
    // collected by Reap. The ioctl reports only whether the URB was accepted; a stall travels in
    // the URB's status.
    void Submit(UMockdevIoctlClient *lpClient, UMockdevIoctlData *lpArg) {
        GError *lpError = nullptr;
        // The reference obtained here is handed to pending or done at the end, so it is not
        // dropped in this method.
        UMockdevIoctlData *lpUrbData = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(usbdevfs_urb), &lpError);
        if (lpUrbData == nullptr) {
            g_clear_error(&lpError);
            umockdev_ioctl_client_complete(lpClient, -1, EFAULT);
            return;
        }
        auto *lpUrb = reinterpret_cast<usbdevfs_urb *>(lpUrbData->data);
        UMockdevIoctlData *lpBuffer = nullptr;
        // A URB without a data stage has no buffer to resolve. It goes on as a null pointer with
        // length 0, and Bulk has to accept that pair.
        if (lpUrb->buffer_length > 0 && lpUrb->buffer != nullptr)
            lpBuffer = umockdev_ioctl_data_resolve(lpUrbData, offsetof(usbdevfs_urb, buffer),
                                                   static_cast<gsize>(lpUrb->buffer_length), &lpError);
        g_clear_error(&lpError);
        uint8_t *lpBytes = lpBuffer != nullptr ? lpBuffer->data : nullptr;
        int nLength = lpBuffer != nullptr ? lpUrb->buffer_length : 0;

        // This result stands for URB types other than control and bulk, and for control URBs too
        // short to hold a setup packet.
        int nResult = FakeUsbDevice::kStall;
        // A usbfs control buffer starts with the 8-byte setup packet and the data stage follows,
        // so the room for data is nLength - 8: a 263-byte buffer leaves 255.
        if (lpUrb->type == USBDEVFS_URB_TYPE_CONTROL && nLength >= 8) {
            bool bHandled = false;
            nResult = StandardControl(lpBytes, lpBytes + 8, nLength - 8, &bHandled);
            if (!bHandled) {
                // Only requests that reach the device are logged, so the string reads libusb makes
                // for itself do not appear in a test's expectations.
                log.setups.emplace_back(lpBytes, lpBytes + 8);
                nResult = lpDevice->Control(lpBytes, lpBytes + 8, nLength - 8);
            }
        } else if (lpUrb->type == USBDEVFS_URB_TYPE_BULK) {
            nResult = lpDevice->Bulk(lpUrb->endpoint, lpBytes, nLength);
        }
        if (lpBuffer != nullptr) g_object_unref(lpBuffer);

        // The URB stays unanswered until libusb's time-out makes it send a discard request, which
        // moves it to done.
        if (nResult == FakeUsbDevice::kNoAnswer) {
            pending.push_back(lpUrbData);
        } else {
            // usbfs reports a stalled endpoint as -EPIPE in the URB. The negative codes must not
            // leak into the byte count: 500 of 512 bytes gives 500, a stall gives 0.
            lpUrb->status = nResult == FakeUsbDevice::kStall ? -EPIPE : 0;
            lpUrb->actual_length = nResult >= 0 ? std::min(nResult, nLength) : 0;
            done.push_back(lpUrbData);
        }
        umockdev_ioctl_client_complete(lpClient, 0, 0);
    }

    void Reap(UMockdevIoctlClient *lpClient, UMockdevIoctlData *lpArg) {
        // The queue is tested before bGone, so answered URBs are still delivered after an unplug.
        // Blocking and non-blocking reaps both come here, and neither waits while holding the
        // lock.
        if (done.empty()) {
            umockdev_ioctl_client_complete(lpClient, -1, bGone ? ENODEV : EAGAIN);
            return;
        }
        GError *lpError = nullptr;
        // The argument is the place where the client wants the URB's address. It is resolved
        // before the queue is touched, so a failure here loses no URB.
        UMockdevIoctlData *lpSlot = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(void *), &lpError);
        if (lpSlot == nullptr) {
            g_clear_error(&lpError);
            umockdev_ioctl_client_complete(lpClient, -1, EFAULT);
            return;
        }
        // URBs are handed back in the order in which they were finished, oldest first.
        UMockdevIoctlData *lpUrbData = done.front();
        done.pop_front();
        // The client recognises the finished transfer by this pointer. Both references are dropped
        // only after the request has been completed.
        umockdev_ioctl_data_set_ptr(lpSlot, 0, lpUrbData);
        umockdev_ioctl_client_complete(lpClient, 0, 0);
        g_object_unref(lpSlot);
        g_object_unref(lpUrbData);
    }

    // The request's argument is the client's address of the URB itself, so that address is the key
    // to search for.
    void Discard(UMockdevIoctlClient *lpClient, UMockdevIoctlData *lpArg) {
        gulong ulAddress = 0;
        std::memcpy(&ulAddress, lpArg->data, std::min<size_t>(sizeof ulAddress, static_cast<size_t>(lpArg->data_len)));
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](UMockdevIoctlData *lpUrb) { return lpUrb->client_addr == ulAddress; });
        // An unknown URB, or one that was answered before the discard arrived, is no longer in
        // pending. It is refused and its queue entry stays as it was.
        if (it == pending.end()) {
            umockdev_ioctl_client_complete(lpClient, -1, EINVAL);
            return;
        }
        auto *lpUrb = reinterpret_cast<usbdevfs_urb *>((*it)->data);
        // -ENOENT is the usbfs status of a cancelled URB. The URB still has to be reaped, so it is
        // queued in done rather than released.
        lpUrb->status = -ENOENT;
        lpUrb->actual_length = 0;
        // The copy into done comes first because erase invalidates the iterator.
        done.push_back(*it);
        pending.erase(it);
        ++log.nDiscarded;
        umockdev_ioctl_client_complete(lpClient, 0, 0);
    }

    // Entry point for the node's requests; TRUE tells umockdev that the request was dealt with
    // here. The lock is held throughout, device callbacks included, so a test sees the log either
    // before or after a request.
    gboolean Handle(UMockdevIoctlClient *lpClient) {
        std::lock_guard<std::mutex> guard(lock);
        unsigned long ulRequest = umockdev_ioctl_client_get_request(lpClient);
        UMockdevIoctlData *lpArg = umockdev_ioctl_client_get_arg(lpClient);
        // Reaping and discarding come before the bGone test so that libusb can collect its
        // outstanding URBs from an unplugged device.
        if (ulRequest == USBDEVFS_REAPURB || ulRequest == USBDEVFS_REAPURBNDELAY) {
            Reap(lpClient, lpArg);
            return TRUE;
        }
        if (ulRequest == USBDEVFS_DISCARDURB) {
            Discard(lpClient, lpArg);
            return TRUE;
        }
        if (bGone) {
            umockdev_ioctl_client_complete(lpClient, -1, ENODEV);
            return TRUE;
        }
        GError *lpError = nullptr;
        switch (ulRequest) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *lpCaps = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(uint32_t), &lpError);
            if (lpCaps == nullptr) {
                g_clear_error(&lpError);
                umockdev_ioctl_client_complete(lpClient, -1, EFAULT);
                return TRUE;
            }
            // The reap-after-disconnect capability is a promise that Reap keeps by looking at done
            // before bGone.
            uint32_t dwCaps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(lpCaps->data, &dwCaps, sizeof dwCaps);
            umockdev_ioctl_client_complete(lpClient, 0, 0);
            g_object_unref(lpCaps);
            return TRUE;
        }
        // Claim and release share the reading of the interface number, but only a claim can be
        // refused, logged or passed to the device.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            uint32_t dwInterface = 0;
            UMockdevIoctlData *lpValue = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(uint32_t), &lpError);
            if (lpValue != nullptr) {
                std::memcpy(&dwInterface, lpValue->data, sizeof dwInterface);
                g_object_unref(lpValue);
            }
            g_clear_error(&lpError);
            // The claim is refused until a disconnect request has cleared the driver name; the
            // same claim made after that succeeds.
            if (ulRequest == USBDEVFS_CLAIMINTERFACE && dwInterface == 0 && !spec.kernelDriver.empty()) {
                umockdev_ioctl_client_complete(lpClient, -1, EBUSY);  // the kernel driver holds it
                return TRUE;
            }
            if (ulRequest == USBDEVFS_CLAIMINTERFACE) {
                log.claimed.push_back(dwInterface);
                lpDevice->Claimed();
            }
            umockdev_ioctl_client_complete(lpClient, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData *lpValue = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(uint32_t), &lpError);
            uint32_t dwEndpoint = 0;
            if (lpValue != nullptr) {
                std::memcpy(&dwEndpoint, lpValue->data, sizeof dwEndpoint);
                g_object_unref(lpValue);
            }
            g_clear_error(&lpError);
            // The request is logged before the endpoint is checked, so a clear-halt for a wrong
            // address can be seen by a test too.
            log.clearedHalt.push_back(static_cast<uint8_t>(dwEndpoint));
            // These two addresses have to match the endpoints in Descriptors(). Other addresses
            // get ENOENT and are not passed to the device.
            bool bKnown = dwEndpoint == 0x02 || dwEndpoint == 0x83;
            if (bKnown) lpDevice->HaltCleared(static_cast<uint8_t>(dwEndpoint));
            umockdev_ioctl_client_complete(lpClient, bKnown ? 0 : -1, bKnown ? 0 : ENOENT);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData *lpDriver =
                umockdev_ioctl_data_resolve(lpArg, 0, sizeof(usbdevfs_getdriver), &lpError);
            g_clear_error(&lpError);
            if (lpDriver == nullptr || spec.kernelDriver.empty()) {
                if (lpDriver != nullptr) g_object_unref(lpDriver);
                umockdev_ioctl_client_complete(lpClient, -1, ENODATA);  // no kernel driver bound
                return TRUE;
            }
            auto *lpGet = reinterpret_cast<usbdevfs_getdriver *>(lpDriver->data);
            // snprintf cuts a long driver name to the size of the field and still terminates it.
            std::snprintf(lpGet->driver, sizeof lpGet->driver, "%s", spec.kernelDriver.c_str());
            umockdev_ioctl_client_complete(lpClient, 0, 0);
            g_object_unref(lpDriver);
            return TRUE;
        }
        // usbfs wraps requests for an interface's driver in this one. Disconnect is the only inner
        // request carried out; others, and a second disconnect, get ENODATA.
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData *lpCommand = umockdev_ioctl_data_resolve(lpArg, 0, sizeof(usbdevfs_ioctl), &lpError);
            g_clear_error(&lpError);
            bool bDisconnect = lpCommand != nullptr &&
                               reinterpret_cast<usbdevfs_ioctl *>(lpCommand->data)->ioctl_code ==
                                   static_cast<int>(USBDEVFS_DISCONNECT) &&
                               !spec.kernelDriver.empty();
            if (lpCommand != nullptr) g_object_unref(lpCommand);
            if (bDisconnect) {
                // With the name cleared, GETDRIVER reports no driver and a claim of interface 0
                // goes through.
                spec.kernelDriver.clear();
                ++log.nDetached;
            }
            umockdev_ioctl_client_complete(lpClient, bDisconnect ? 0 : -1, bDisconnect ? 0 : ENODATA);
            return TRUE;
        }
        case USBDEVFS_SUBMITURB:
            Submit(lpClient, lpArg);
            return TRUE;
        // Requests without a case above are refused as unsupported, among them reset and
        // set-configuration.
        default:
            umockdev_ioctl_client_complete(lpClient, -1, ENOTTY);
            return TRUE;
        }
    }

    // The signal passes back the pointer given to g_signal_connect, so the Node must stay at one
    // address while it is attached.
    static gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *lpClient, gpointer lpNode) {
        return static_cast<Node *>(lpNode)->Handle(lpClient);
    }
};

// The testbed is created even when the preload library is not active, so the destructor can
// release it in either case.
UmockdevUsb::UmockdevUsb() {
    auto *lpTestbed = umockdev_testbed_new();
    m_lpTestbed = lpTestbed;
    if (!umockdev_in_mock_environment())
        m_whyNot = std::string("umockdev's preload library ") + kPreloadLibrary +
                   " is not in effect (is the Debian package umockdev installed?)";
}

// The order matters: handlers are detached while their nodes still exist, because they hold plain
// Node pointers, and the testbed goes last because detaching needs it.
UmockdevUsb::~UmockdevUsb() {
    auto *lpTestbed = static_cast<UMockdevTestbed *>(m_lpTestbed);
    for (auto &lpNode : m_nodes)
        if (lpNode->lpHandler != nullptr)
            umockdev_testbed_detach_ioctl(lpTestbed, ("/dev/" + NodeName(lpNode->spec)).c_str(), nullptr);
    m_nodes.clear();
    g_object_unref(lpTestbed);
}

std::string UmockdevUsb::AddSysfs(const FakeDeviceSpec &spec) {
    char szName[32];
    // Sysfs names a device by bus and port, not by address: bus 1, port 1 is "1-1".
    std::snprintf(szName, sizeof szName, "%u-%u", spec.bBus, spec.bPort);
    std::string szNode = NodeName(spec);
    char szHead[512];
    // In the attribute lines the doubled backslash puts a literal \n into the record, which
    // umockdev turns into the attribute's final newline. BUSNUM is padded to three digits, while
    // busnum is plain.
    std::snprintf(szHead, sizeof szHead,
                  "P: /devices/pci0000:00/0000:00:14.0/usb%u/%s\n"
                  "N: %s=00\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/%s\n"
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                  "A: busnum=%u\\n\nA: devnum=%u\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n",
                  spec.bBus, szName, szNode.c_str(), szNode.c_str(), spec.bBus, spec.bAddress, spec.bBus,
                  spec.bAddress);
    std::string szRecord = szHead + std::string("H: descriptors=") + Hex(Descriptors(spec)) + "\n";
    GError *lpError = nullptr;
    // A refused record makes Usable() false. The path is returned all the same, so the caller has
    // to look at Usable().
    if (!umockdev_testbed_add_from_string(static_cast<UMockdevTestbed *>(m_lpTestbed), szRecord.c_str(), &lpError)) {
        m_whyNot = std::string("umockdev refused the device: ") + (lpError ? lpError->message : "?");
        g_clear_error(&lpError);
    }
    // Has to name the same device as the "P:" line above, with /sys in front, because Unplug
    // passes it back to umockdev.
    return std::string("/sys/devices/pci0000:00/0000:00:14.0/usb") + std::to_string(spec.bBus) + "/" + szName;
}

int UmockdevUsb::Add(const FakeDeviceSpec &spec, FakeUsbDevice *lpDevice) {
    auto lpNode = std::make_unique<Node>();
    lpNode->spec = spec;
    lpNode->lpDevice = lpDevice;
    lpNode->szSysPath = AddSysfs(spec);
    lpNode->lpHandler = static_cast<UMockdevIoctlBase *>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    // Connected before the handler is attached, so that no request can arrive without a receiver.
    // The raw pointer stays good when the unique_ptr is moved into m_nodes.
    g_signal_connect(lpNode->lpHandler, "handle-ioctl", G_CALLBACK(&Node::OnIoctl), lpNode.get());
    GError *lpError = nullptr;
    if (!umockdev_testbed_attach_ioctl(static_cast<UMockdevTestbed *>(m_lpTestbed), ("/dev/" + NodeName(spec)).c_str(),
                                       lpNode->lpHandler, &lpError)) {
        m_whyNot = std::string("umockdev could not attach the usbfs handler: ") + (lpError ? lpError->message : "?");
        g_clear_error(&lpError);
        // The null pointer keeps the two destructors from detaching or releasing this handler
        // again.
        g_object_unref(lpNode->lpHandler);
        lpNode->lpHandler = nullptr;
    }
    // The node is stored even after a failure, so the returned index is valid for Log() and
    // Unplug().
    m_nodes.push_back(std::move(lpNode));
    return static_cast<int>(m_nodes.size()) - 1;
}

void UmockdevUsb::AddUnopenable(const FakeDeviceSpec &spec) {
    AddSysfs(spec);
    // The node becomes a link to a read-only kernel attribute: opening it for
    // reading and writing fails with a permission error even for root.
    char *lpszRoot = umockdev_testbed_get_root_dir(static_cast<UMockdevTestbed *>(m_lpTestbed));
    std::string szPath = std::string(lpszRoot) + "/dev/" + NodeName(spec);
    g_free(lpszRoot);
    // symlink does not replace an existing name, so the node umockdev created has to go first.
    unlink(szPath.c_str());
    if (symlink("/sys/kernel/uevent_seqnum", szPath.c_str()) != 0)
        m_whyNot = "could not make an unopenable device node at " + szPath;
}

void UmockdevUsb::Unplug(int nIndex) {
    // An index that Add did not return raises std::out_of_range.
    Node &node = *m_nodes.at(static_cast<size_t>(nIndex));
    {
        std::lock_guard<std::mutex> guard(node.lock);
        // The flag is set before the removal is announced, so requests made in reaction to the
        // event already fail with ENODEV. The lock is released first, leaving the worker free to
        // answer them.
        node.bGone = true;
    }
    auto *lpTestbed = static_cast<UMockdevTestbed *>(m_lpTestbed);
    // The event is sent while the sysfs entry still exists; the entry is removed afterwards.
    umockdev_testbed_uevent(lpTestbed, node.szSysPath.c_str(), "remove");
    umockdev_testbed_remove_device(lpTestbed, node.szSysPath.c_str());
}

UsbfsLog UmockdevUsb::Log(int nIndex) {
    Node &node = *m_nodes.at(static_cast<size_t>(nIndex));
    std::lock_guard<std::mutex> guard(node.lock);
    // Returns a copy made under the lock, which the test can examine while the worker goes on
    // logging.
    return node.log;
}

}  // namespace qmx560::test

#else  // without umockdev: every test that needs it skips

namespace qmx560::test {
// The type must be complete even when empty, because destroying m_nodes deletes Node objects.
struct UmockdevUsb::Node {};
// The text makes Usable() false, and tests are expected to look at that before they rely on the
// empty methods below.
UmockdevUsb::UmockdevUsb() : m_whyNot("built without umockdev (Debian package libumockdev-dev)") {}
UmockdevUsb::~UmockdevUsb() = default;
std::string UmockdevUsb::AddSysfs(const FakeDeviceSpec &) { return {}; }
int UmockdevUsb::Add(const FakeDeviceSpec &, FakeUsbDevice *) { return 0; }
void UmockdevUsb::AddUnopenable(const FakeDeviceSpec &) {}
void UmockdevUsb::Unplug(int) {}
UsbfsLog UmockdevUsb::Log(int) { return {}; }
}  // namespace qmx560::test

#endif
