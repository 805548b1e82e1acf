// test_transport.h - a scripted transport that stands in both backends' tables:
// it opens a fake device, records every packet and control request sent, answers
// reads from a queue, and fails chosen transfers. For tests of the layers above
// the backends (device calls, command packets, answers, the version exchange).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "connection/transport.h"

namespace qmx560::test {

struct ScriptedDevice {
    uint32_t dwVendorId = 0x11BB, dwProductId = 0x9003, dwUniqueId = 7;
    bool bPresent = true;

    std::vector<std::vector<uint8_t>> sent;          // every bulk write, in order
    std::vector<std::vector<uint8_t>> controls;      // every control request's setup packet
    std::deque<std::vector<uint8_t>> answers;        // bulk reads take these in order
    int nOpenFirst = 0, nOpenById = 0, nClose = 0, nFree = 0;

    // Write number n (0-based) reports this count instead (-1 fails it).
    std::function<int(size_t nIndex, uint32_t dwLength)> writeResult;
    // Read with no queued answer fails (-1), as a time-out would.

    // Queues an answer (padded to 512 bytes with 0xCC).
    void Answer(std::vector<uint8_t> bytes);
    // Queues a well-framed answer "#", L, ":", status, data..., "." for firmware 1.3 or later.
    void AnswerStatus(uint8_t bStatus, std::vector<uint8_t> data = {});
};

// Installs a fresh scripted device behind both backends for the life of the object.
class ScriptedTransport {
public:
    ScriptedTransport();
    ~ScriptedTransport();
    ScriptedDevice &Device() { return m_device; }
    // The device record handed out by the open calls.
    HQMX560 Open();

private:
    ScriptedDevice m_device;
};

// A test with the scripted device opened: dev is its script, h its handle.
class ScriptedDeviceTest : public ::testing::Test {
protected:
    ScriptedTransport transport;
    ScriptedDevice &dev = transport.Device();
    HQMX560 h = transport.Open();
};

}  // namespace qmx560::test
