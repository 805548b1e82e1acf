// player.cpp - the player emulator's base: the command reader and dispatch, the
// answer framing, the queue of answers and data phases, the abort request, the
// reset at selection, and the refusal of writing commands by a read-only player.
#include "sim/player/player.h"

#include <algorithm>
#include <cstring>

#include "sim/player/player_commands.h"
#include "sim/player/player_dialect.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim {
namespace {

constexpr uint8_t kStart = '#', kColon = ':', kEnd = '.';
// The abort request: vendor, host to device, request 1, no data.
constexpr uint32_t kTwoByteLengths = kPlayerFirmware1_3;

// The context is cast back without a check, so the ops table must be attached with a Player
// pointer as its context.
Player *Of(void *lpContext) { return static_cast<Player *>(lpContext); }

int OpsBulkOut(void *lpContext, unsigned int dwEndpoint, const unsigned char *lpData, unsigned int dwLength,
               unsigned int) {
    return Of(lpContext)->BulkOut(dwEndpoint, lpData, dwLength);
}
int OpsBulkIn(void *lpContext, unsigned int dwEndpoint, unsigned char *lpBuffer, unsigned int dwLength,
              unsigned int) {
    return Of(lpContext)->BulkIn(dwEndpoint, lpBuffer, dwLength);
}
int OpsControlOut(void *lpContext, const unsigned char *lpSetup8, const unsigned char *lpData,
                  unsigned int dwLength, unsigned int) {
    return Of(lpContext)->ControlOut(lpSetup8, lpData, dwLength);
}
void OpsHalt(void *lpContext, unsigned int dwEndpointAddress) { Of(lpContext)->Halt(dwEndpointAddress); }
void OpsSelect(void *lpContext) { Of(lpContext)->Select(); }

const QMX560SIM_DEVICE_OPS g_playerOps = {OpsBulkOut, OpsBulkIn, OpsControlOut, OpsHalt, OpsSelect};

}  // namespace

// ---- the dispatch table ----

void PlayerCommandTable::Add(const char *lpszTargets, const std::string &sub, PlayerHandler handler,
                             PlayerAccess access) {
    // The handler is copied under one key per letter: "MSU" with "G" makes three entries, so
    // replacing one target's handler later leaves the other two as they were.
    for (const char *p = lpszTargets; *p != '\0'; ++p)
        m_handlers[{static_cast<uint8_t>(*p), sub}] = Entry{handler, access};
}

const PlayerCommandTable::Entry *PlayerCommandTable::Find(uint8_t bTarget, const std::string &sub) const {
    auto it = m_handlers.find({bTarget, sub});
    return it == m_handlers.end() ? nullptr : &it->second;
}

// ---- the player ----

Player::Player(PlayerOptions options) : m_options(std::move(options)) {
    // The clamp keeps IdentificationText within the four words of kPlayerIdentFields.
    m_options.nIdentFields = std::clamp(m_options.nIdentFields, 0, 4);
    m_dwFirmwareVersion =
        PlayerVersionNumber(m_options.firmware);
    // Every group is registered whatever the firmware version; handlers such as List and
    // MediumInfo compare FirmwareVersion() themselves and refuse.
    RegisterPlayerCommands(m_commands);
}

// Lets the owners of unfinished phases clean up through onAbort while the members, extensions
// included, still exist. The OnReset hooks do not run here.
Player::~Player() { AbortDataPhases(); }

const QMX560SIM_DEVICE_OPS &Player::Ops() { return g_playerOps; }

std::string Player::IdentificationText() const {
    std::string text = kPlayerIdentification;
    std::string fields = kPlayerIdentFields;
    size_t nPos = 0;
    for (int i = 0; i < m_options.nIdentFields; ++i) {
        size_t nNext = fields.find(' ', nPos);
        text += ' ';
        text += fields.substr(nPos, nNext == std::string::npos ? std::string::npos : nNext - nPos);
        nPos = nNext == std::string::npos ? fields.size() : nNext + 1;
    }
    // The version text follows only a full set of fields. With 2 fields the answer ends in "SIM
    // FLASH"; with 4 and the default firmware it ends in "SIM FLASH CARD USB 1.43".
    if (m_options.nIdentFields == 4 && !m_options.firmware.empty()) text += ' ' + m_options.firmware;
    return text;
}

void Player::Answer(uint8_t bStatus, const uint8_t *lpData, size_t nData) {
    // "#", L, ":", status, data, "." in one packet; older firmware has room for a
    // one-byte length only.
    size_t nRoom = m_dwFirmwareVersion >= kTwoByteLengths ? kPlayerPacketSize - 6 : 0xFF - 3;
    if (lpData == nullptr) nData = 0;
    // Longer data is cut without notice. With two-byte lengths 506 bytes fit, which puts the end
    // mark at offset 511, the last of the packet; with one-byte lengths 252 fit, which makes L
    // 255.
    nData = std::min(nData, nRoom);
    std::vector<uint8_t> packet(kPlayerPacketSize, 0);
    // L counts the colon, the status and the end mark besides the data, so a refusal with its one
    // code byte has L = 4 and its end mark at offset 6.
    uint32_t dwLength = static_cast<uint32_t>(nData) + 3;
    packet[0] = kStart;
    if (m_dwFirmwareVersion >= kTwoByteLengths) PutBE16(&packet[1], dwLength);
    else packet[2] = static_cast<uint8_t>(dwLength);
    packet[3] = kColon;
    packet[4] = bStatus;
    if (nData > 0) std::memcpy(&packet[5], lpData, nData);
    packet[5 + nData] = kEnd;
    Outgoing item;
    item.packet = std::move(packet);
    m_outgoing.push_back(std::move(item));
}

void Player::AnswerRaw(const uint8_t *lpPacket, size_t nSize) {
    // The packet is full size even for null or empty input. It must never be empty, since an empty
    // packet marks a data phase in the queue.
    std::vector<uint8_t> packet(kPlayerPacketSize, 0);
    if (lpPacket != nullptr) std::memcpy(packet.data(), lpPacket, std::min(nSize, kPlayerPacketSize));
    Outgoing item;
    item.packet = std::move(packet);
    m_outgoing.push_back(std::move(item));
}

void Player::SendData(uint64_t nBytes, std::function<void(uint8_t *, size_t)> produce, std::function<void()> onEnd,
                      std::function<void()> onAbort) {
    // An empty phase is never queued; its onEnd runs at once, even while earlier answers still
    // wait to be read.
    if (nBytes == 0) {
        if (onEnd) onEnd();
        return;
    }
    Outgoing item;
    item.nLeft = nBytes;
    item.produce = std::move(produce);
    item.onEnd = std::move(onEnd);
    item.onAbort = std::move(onAbort);
    m_outgoing.push_back(std::move(item));
}

void Player::ReceiveData(uint64_t nBytes, std::function<void(const uint8_t *, size_t)> consume,
                         std::function<void()> onEnd, std::function<void()> onAbort) {
    // Only one incoming phase can exist, so a new one aborts the unfinished one before taking its
    // place.
    if (m_incoming && m_incoming->onAbort) m_incoming->onAbort();
    m_incoming.reset();
    // Without this return, a phase with nothing left would still be in m_incoming and would
    // swallow the next command packet as its data.
    if (nBytes == 0) {
        if (onEnd) onEnd();
        return;
    }
    m_incoming = std::make_unique<Incoming>();
    m_incoming->nLeft = nBytes;
    m_incoming->consume = std::move(consume);
    m_incoming->onEnd = std::move(onEnd);
    m_incoming->onAbort = std::move(onAbort);
}

bool Player::InDataPhase() const {
    if (m_incoming) return true;
    return std::any_of(m_outgoing.begin(), m_outgoing.end(), [](const Outgoing &o) { return o.packet.empty(); });
}

int Player::BulkOut(uint32_t dwEndpoint, const uint8_t *lpData, uint32_t dwLength) {
    // The mask removes the direction bit, so only the endpoint number counts.
    if ((dwEndpoint & 0x7F) != 2 || (lpData == nullptr && dwLength != 0)) return -1;
    if (dwLength == 0) return 0;  // a zero-length packet carries no command and no data
    if (m_incoming) {
        // Bare data of the phase in progress; anything beyond it is dropped.
        uint64_t nTake = std::min<uint64_t>(dwLength, m_incoming->nLeft);
        // With 100 bytes left, a 512-byte transfer gives consume 100 bytes and ends the phase, yet
        // the host is told that all 512 were taken.
        m_incoming->nLeft -= nTake;
        if (m_incoming->consume && nTake > 0) m_incoming->consume(lpData, static_cast<size_t>(nTake));
        if (m_incoming && m_incoming->nLeft == 0) {
            // The phase leaves m_incoming before onEnd runs, so that onEnd can queue answers or
            // call ReceiveData again without the finished phase being aborted as if it were still
            // open.
            std::unique_ptr<Incoming> done = std::move(m_incoming);
            if (done->onEnd) done->onEnd();
        }
        return static_cast<int>(dwLength);
    }
    // A new command ends what the host left unread of a data phase it read from,
    // so that its answers are not queued behind stale data.
    if (std::any_of(m_outgoing.begin(), m_outgoing.end(), [](const Outgoing &o) { return o.packet.empty(); }))
        AbortDataPhases();
    Dispatch(lpData, std::min<size_t>(dwLength, kPlayerPacketSize));
    return static_cast<int>(dwLength);
}

int Player::BulkIn(uint32_t dwEndpoint, uint8_t *lpBuffer, uint32_t dwLength) {
    if ((dwEndpoint & 0x7F) != 3 || (lpBuffer == nullptr && dwLength != 0)) return -1;
    // Nothing to answer: the host's read runs into its time-out, at once here.
    if (m_outgoing.empty() || dwLength == 0) return -1;
    Outgoing &front = m_outgoing.front();
    if (!front.packet.empty()) {
        // One read uses up one answer whole: a 64-byte read gets the first 64 bytes and the other
        // 448 are gone.
        size_t nCopy = std::min<size_t>(dwLength, front.packet.size());
        std::memcpy(lpBuffer, front.packet.data(), nCopy);
        m_outgoing.pop_front();
        return static_cast<int>(nCopy);
    }
    // A data phase keeps its place between reads, and no read runs on into the next queue item. A
    // phase of 1000 bytes read 512 at a time returns 512, then 488.
    size_t nCopy = static_cast<size_t>(std::min<uint64_t>(dwLength, front.nLeft));
    if (front.produce) front.produce(lpBuffer, nCopy);
    else std::memset(lpBuffer, 0, nCopy);
    front.nLeft -= nCopy;
    if (front.nLeft == 0) {
        // onEnd is moved out because pop_front destroys the item that holds it, and it runs last
        // so that whatever it queues meets a queue already free of this phase.
        std::function<void()> onEnd = std::move(front.onEnd);
        m_outgoing.pop_front();
        if (onEnd) onEnd();
    }
    return static_cast<int>(nCopy);
}

int Player::ControlOut(const uint8_t abSetup[8], const uint8_t *, uint32_t dwLength) {
    if (abSetup == nullptr) return -1;
    // All eight setup bytes must match, so the same request with another value, index or length is
    // stalled too.
    if (std::memcmp(abSetup, kPlayerAbortSetup, sizeof kPlayerAbortSetup) == 0) {
        AbortDataPhases();
        return static_cast<int>(dwLength);
    }
    return -1;  // no other request is known: the device stalls it
}

void Player::Halt(uint32_t) {}

void Player::Select() { Reset(); }

void Player::AbortDataPhases() {
    // The callbacks are collected first and run only after both directions are clear. One that
    // queued an answer during the loop would invalidate the deque iterator.
    std::vector<std::function<void()>> aborts;
    if (m_incoming) {
        if (m_incoming->onAbort) aborts.push_back(std::move(m_incoming->onAbort));
        m_incoming.reset();
    }
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        // Framed and raw answers stay queued in their order; only phases are removed. Reset clears
        // the answers as well.
        if (it->packet.empty()) {
            if (it->onAbort) aborts.push_back(std::move(it->onAbort));
            it = m_outgoing.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &abort : aborts) abort();
}

void Player::Reset() {
    AbortDataPhases();
    // Clearing after the abort also discards answers that an onAbort callback has just queued.
    // Extensions are not touched, which is why the current directories outlast a reselection.
    m_outgoing.clear();
    for (auto &reset : m_resets) reset();
}

void Player::Dispatch(const uint8_t *lpPacket, size_t nSize) {
    // The least a command has: "#", L, ":", the command or target letter.
    if (nSize < 5 || lpPacket[0] != kStart || lpPacket[3] != kColon) {
        Refuse(kPlayerInvalidParam);
        return;
    }
    PlayerCommand command;
    command.lpPacket = lpPacket;
    command.nSize = nSize;
    command.wLength = GetBE16(&lpPacket[1]);
    // L counts from the colon at offset 3 through the end mark, so the mark stands at L + 2. For
    // "M" "G" "G", L is 5 and the mark is at offset 7.
    size_t nEnd = static_cast<size_t>(command.wLength) + 2;
    command.bFramed = command.wLength >= 2 && nEnd < nSize && lpPacket[nEnd] == kEnd;
    command.bTarget = lpPacket[4];
    size_t nBodyEnd = command.bFramed ? nEnd : nSize;  // the body: offsets 5 .. before the end mark

    const PlayerCommandTable::Entry *lpHandler = nullptr;
    for (size_t nSub = 2;; --nSub) {
        // This bound keeps the end mark out of the sub-code: for a framed "M" "G" the body ends at
        // 6, so two bytes are not tried and "G" is found. It also ensures that nBodyEnd - nPayload
        // below cannot wrap.
        if (5 + nSub <= nBodyEnd) {
            std::string sub(reinterpret_cast<const char *>(&lpPacket[5]), nSub);
            lpHandler = m_commands.Find(command.bTarget, sub);
            if (lpHandler != nullptr) {
                command.sub = std::move(sub);
                break;
            }
        }
        // The test comes before the decrement because nSub is unsigned and would wrap past zero.
        if (nSub == 0) break;
    }
    if (lpHandler == nullptr) {
        Refuse(kPlayerNotImplemented);
        return;
    }
    command.access = lpHandler->access;
    // RefusesWrite is true for WritesStream as well, so the access is tested here to let those
    // commands through to their handlers, which must first take the packets that follow.
    if (command.access == PlayerAccess::Writes && RefusesWrite(command)) {
        Refuse(kPlayerNotPermitted);
        return;
    }
    size_t nPayload = 5 + command.sub.size();
    command.lpPayload = lpPacket + nPayload;
    command.nPayload = nBodyEnd - nPayload;
    // The payload points into the host's buffer, so a handler must copy whatever a later data
    // phase needs, as FsReceiveStream does with its head and stream bytes.
    lpHandler->handler(*this, command);
}

}  // namespace qmx560::sim
