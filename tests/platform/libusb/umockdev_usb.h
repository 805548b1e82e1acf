// umockdev_usb.h - USB devices faked beneath libusb with umockdev, for the tests of
// the libusb bus: each device gets a sysfs entry (ids, descriptors, bus number and
// address) and a device node whose usbfs requests (claim, URB submit, reap and
// discard, clear-halt) a handler in this process answers, so libusb runs its real
// Linux code path. The data of each transfer goes to a FakeUsbDevice.
//
// The test program restarts itself once under umockdev's preload library (see the
// .cpp); where umockdev is missing or does not take effect, Usable() is false and
// WhyNot() says why.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmx560::test {

// What a fake device does with one transfer on a data endpoint or a vendor-specific
// control request.
class FakeUsbDevice {
public:
    static constexpr int kStall = -1;     // the endpoint stalls
    static constexpr int kNoAnswer = -2;  // the transfer never completes (runs into its time-out)
    virtual ~FakeUsbDevice() = default;
    // lpData holds nLength bytes: the bytes sent (endpoint bit 7 clear), or room for
    // the answer. Returns the bytes moved, kStall or kNoAnswer.
    virtual int Bulk(uint8_t bEndpoint, uint8_t *lpData, int nLength) = 0;
    // A control request other than the standard descriptor reads, with its data stage.
    virtual int Control(const uint8_t abSetup[8], uint8_t *lpData, int nLength) = 0;
    // The host claimed an interface / cleared the halt of an endpoint.
    virtual void Claimed() {}
    virtual void HaltCleared(uint8_t) {}
};

struct FakeDeviceSpec {
    uint8_t bBus = 1;
    uint8_t bAddress = 2;
    uint16_t wVendorId = 0x11BB;
    uint16_t wProductId = 0x9003;
    std::string serial;                  // empty: the device has no serial number
    uint8_t bInterfaceClass = 0xFF;      // 3 for a human-interface device
    uint8_t bPort = 1;                   // port on the root hub
    std::string kernelDriver;            // a kernel driver bound to interface 0 ("" none)
};

// Everything a device's node was asked, for the tests to check.
struct UsbfsLog {
    std::vector<uint32_t> claimed;     // interfaces claimed
    std::vector<uint8_t> clearedHalt;  // endpoint addresses
    std::vector<std::vector<uint8_t>> setups;  // control requests' setup packets
    int nDiscarded = 0;                // URBs cancelled (time-outs)
    int nDetached = 0;                 // kernel drivers disconnected from an interface
};

class UmockdevUsb {
public:
    UmockdevUsb();
    ~UmockdevUsb();
    UmockdevUsb(const UmockdevUsb &) = delete;
    UmockdevUsb &operator=(const UmockdevUsb &) = delete;

    bool Usable() const { return m_whyNot.empty(); }
    const std::string &WhyNot() const { return m_whyNot; }

    // Attaches a device whose transfers go to lpDevice (kept by the caller). Returns
    // its index for Log() and Unplug().
    int Add(const FakeDeviceSpec &spec, FakeUsbDevice *lpDevice);
    // Attaches a device whose node this process may not open for writing.
    void AddUnopenable(const FakeDeviceSpec &spec);
    // The device goes away: its sysfs entry is removed, and its open node fails
    // every request as a disconnected device does.
    void Unplug(int nIndex);
    UsbfsLog Log(int nIndex);

    struct Node;

private:
    std::string AddSysfs(const FakeDeviceSpec &spec);
    void *m_lpTestbed = nullptr;
    std::string m_whyNot;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

}  // namespace qmx560::test
