// test_transport.cpp - the scripted transport for tests (see test_transport.h).
#include "support/test_transport.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace qmx560::test {
namespace {

// The memory behind a handle. All zeros means closed, which is the state Close leaves.
struct FakeRecord {
    uint32_t bOpen;
    uint32_t dwVendorId, dwProductId, dwUniqueId;
};

// The table holds plain functions with no context argument, so they reach the script through this
// pointer. It is set only while a ScriptedTransport lives, and the functions use it unchecked; two
// such objects at once would share the last one's device.
ScriptedDevice *g_lpDevice = nullptr;
std::set<void *> g_records;  // records handed out and not yet freed

FakeRecord *Rec(HQMX560 h) { return reinterpret_cast<FakeRecord *>(h); }

Status OpenById(HQMX560 *lph, uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId) {
    ++g_lpDevice->nOpenById;
    if (!g_lpDevice->bPresent) return Status::Unrecorded();
    FakeRecord *r = Rec(*lph);
    // A record passed in is filled again in place, so a handle that was closed keeps its address
    // when it reopens. Only a null handle allocates.
    if (r == nullptr) {
        r = static_cast<FakeRecord *>(std::calloc(1, sizeof(FakeRecord)));
        g_records.insert(r);
    }
    *r = FakeRecord{1, dwVendorId, dwProductId, dwUniqueId};
    *lph = reinterpret_cast<HQMX560>(r);
    return Status::Success();
}

Status OpenFirst(HQMX560 *lph) {
    ++g_lpDevice->nOpenFirst;
    if (!g_lpDevice->bPresent) return Status::Unrecorded();
    // OpenById counts itself, so its count is lowered first. One OpenFirst then adds 1 to
    // nOpenFirst and leaves nOpenById as it was.
    --g_lpDevice->nOpenById;
    return OpenById(lph, g_lpDevice->dwVendorId, g_lpDevice->dwProductId, g_lpDevice->dwUniqueId);
}

void Close(HQMX560 h) {
    ++g_lpDevice->nClose;
    // Clears the flag and the ids but keeps the memory, so the handle can still be inspected,
    // reopened or freed.
    if (h) std::memset(h, 0, sizeof(FakeRecord));
}

void Free(HQMX560 h) {
    ++g_lpDevice->nFree;
    // The record must leave the set here, or the destructor of ScriptedTransport would free it
    // again. A null handle is only counted.
    g_records.erase(h);
    std::free(h);
}

int IsOpen(HQMX560 h) { return h && Rec(h)->bOpen ? 1 : 0; }

int GetIdentity(HQMX560 h, uint32_t *v, uint32_t *p, uint32_t *u) {
    if (!h) {
        *v = 0, *p = 0, *u = 0xFFFFFFFF;
    } else {
        *v = Rec(h)->dwVendorId, *p = Rec(h)->dwProductId, *u = Rec(h)->dwUniqueId;
    }
    // A null handle fails with unique id 0xFFFFFFFF, a closed record fails with three zeros.
    return *v && *p && *u != 0xFFFFFFFF;
}

uint32_t ScanUniqueIds(uint32_t v, uint32_t p, uint32_t *ids, uint32_t cap) {
    if (!g_lpDevice->bPresent || v != g_lpDevice->dwVendorId || p != g_lpDevice->dwProductId) return 0;
    // The result is the number found, not the number copied: with cap 0 it is still 1 and ids is
    // not touched.
    if (cap > 0) ids[0] = g_lpDevice->dwUniqueId;
    return 1;
}

int BulkWrite(HQMX560, uint32_t, const void *buf, uint32_t len) {
    // Taken before the packet is stored, so the first write is number 0. The packet is recorded
    // even when writeResult then fails it.
    size_t n = g_lpDevice->sent.size();
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    g_lpDevice->sent.emplace_back(p, p + len);
    if (g_lpDevice->writeResult) return g_lpDevice->writeResult(n, len);
    return static_cast<int>(len);
}

int BulkRead(HQMX560, uint32_t, void *buf, uint32_t len) {
    if (g_lpDevice->answers.empty()) return -1;
    std::vector<uint8_t> a = std::move(g_lpDevice->answers.front());
    g_lpDevice->answers.pop_front();
    // One read uses up one queued answer. If a 512-byte answer meets a 64-byte read, 64 bytes are
    // copied and the other 448 are dropped.
    size_t n = a.size() < len ? a.size() : len;
    std::memcpy(buf, a.data(), n);
    return static_cast<int>(n);
}

int ControlWrite(HQMX560, const void *, uint32_t, const uint8_t setup[8]) {
    g_lpDevice->controls.emplace_back(setup, setup + 8);
    return 0;
}

const Transport kScripted = {OpenFirst, OpenById, Close, Free, IsOpen, GetIdentity, ScanUniqueIds,
                             BulkWrite, BulkRead, ControlWrite};

}  // namespace

void ScriptedDevice::Answer(std::vector<uint8_t> bytes) {
    if (bytes.size() < 512) bytes.resize(512, 0xCC);
    answers.push_back(std::move(bytes));
}

void ScriptedDevice::AnswerStatus(uint8_t bStatus, std::vector<uint8_t> data) {
    std::vector<uint8_t> a = {'#', 0, 0, ':', bStatus};
    a.insert(a.end(), data.begin(), data.end());
    // The length counts everything after its own two bytes, including the closing '.' that is
    // appended later. Without data that is 5 - 3 + 1 = 3, for ':', the status and '.'. The high
    // byte goes first, so 300 data bytes give 303, stored as 0x01 0x2F.
    size_t nLength = a.size() - 3 + 1;
    a[1] = static_cast<uint8_t>(nLength >> 8);
    a[2] = static_cast<uint8_t>(nLength);
    a.push_back('.');
    Answer(std::move(a));
}

ScriptedTransport::ScriptedTransport() {
    g_lpDevice = &m_device;
    ReplaceTransports(&kScripted, &kScripted);
}

ScriptedTransport::~ScriptedTransport() {
    // Records a test did not free are released here, so its handles must not be used after this
    // object is gone.
    for (void *r : g_records) std::free(r);
    g_records.clear();
    ReplaceTransports(nullptr, nullptr);
    g_lpDevice = nullptr;
}

HQMX560 ScriptedTransport::Open() {
    HQMX560 h = nullptr;
    // Calls the scripted function directly and not QMX560_Open, so no identification packet lands
    // in sent. The handle stays null when the device is not present.
    static_cast<void>(OpenFirst(&h).Ok());
    return h;
}

}  // namespace qmx560::test
