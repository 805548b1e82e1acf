// player.h - the player emulator: a device model behind the simulated bus's ops
// table that speaks the command protocol from the device's side.
//
// Owns: reading command packets off the bulk-out pipe (parsed defensively: any
// bytes may arrive), the dispatch table of commands by target letter and
// sub-code, the framing of answers ("#", L, ":", status, data, ".", with the
// length as the player's own firmware writes it), the queue of what the host reads
// next (answers and bulk data phases, in order), bulk data phases in both
// directions, the abort control request, the reset of the protocol state when the
// host selects or registers the device, and the identification answer to "Y".
//
// Commands are added by registering handlers (see player_commands.h): a handler
// gets the parsed command, queues its answers with Answer() / Refuse() / AnswerRaw(),
// and may start a data phase with ReceiveData() (the host sends bare blocks after
// the acknowledgement) or SendData() (the host reads bare blocks). State of its
// own lives in an extension object of the player (Extension<T>()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "qmx560sim.h"

namespace qmx560::sim {

inline constexpr size_t kPlayerPacketSize = 512;
inline constexpr const char kPlayerDefaultFirmware[] = "1.43";
// The four fields the player's identification answer carries before its version text.
inline constexpr const char kPlayerIdentFields[] = "SIM FLASH CARD USB";

// Device-internal codes of the player's own refusals.
inline constexpr uint8_t kPlayerInvalidParam = 11;    // a packet that is not a command
inline constexpr uint8_t kPlayerNotPermitted = 24;    // a command that writes, to a read-only player
inline constexpr uint8_t kPlayerNotImplemented = 38;  // a command it does not know

// Whether a command changes the player's media (its volumes, firmware areas or
// font); a read-only player refuses those with kPlayerNotPermitted.
enum class PlayerAccess {
    Reads,
    Writes,        // refused by the dispatcher as soon as it arrives
    WritesStream,  // an irregular command whose further packets come first: its
                   // handler takes them and then refuses it (FsOpen does)
};

// A command packet as the player read it. Every pointer points into the packet.
struct PlayerCommand {
    const uint8_t *lpPacket = nullptr;  // the bytes received (at most one packet)
    size_t nSize = 0;                    // how many arrived
    uint16_t wLength = 0;                // L at offsets 1 and 2, most significant first
    bool bFramed = false;                // "." stands at offset L + 2 within the bytes received
    uint8_t bTarget = 0;                 // offset 4: target letter, or the plain form's command byte
    std::string sub;                     // the sub-code bytes the handler was registered with
    // The payload: from after the sub-code up to the end mark when framed, else up
    // to the end of the bytes received (irregular packets carry their own lengths).
    const uint8_t *lpPayload = nullptr;
    size_t nPayload = 0;
    PlayerAccess access = PlayerAccess::Reads;  // as the handler was registered
};

class Player;
using PlayerHandler = std::function<void(Player &player, const PlayerCommand &command)>;

// The dispatch table: handlers by target letter and sub-code (0, 1 or 2 bytes;
// empty for the plain form, whose command byte stands where a target letter would).
// A packet is looked up with its two-byte sub-code first, then its one-byte
// sub-code, then with none, so "G" "G" and "G" are told apart.
class PlayerCommandTable {
public:
    struct Entry {
        PlayerHandler handler;
        PlayerAccess access = PlayerAccess::Reads;
    };
    // Registers the handler for each target letter of lpszTargets (e.g. "MSU") with
    // this sub-code; a later registration replaces an earlier one.
    void Add(const char *lpszTargets, const std::string &sub, PlayerHandler handler,
             PlayerAccess access = PlayerAccess::Reads);
    const Entry *Find(uint8_t bTarget, const std::string &sub) const;

private:
    std::map<std::pair<uint8_t, std::string>, Entry> m_handlers;
};

struct PlayerOptions {
    std::string dir;                                  // the folder of its media
    std::string firmware = kPlayerDefaultFirmware;    // version text; "" leaves it out
    int nIdentFields = 4;                              // fields before the version text (0 to 4)
    uint32_t dwVendorId = 0x11BB, dwProductId = 0x9003;
    bool bReadOnly = false;                            // its media may not be written
    // Asked once at every listing command ("G", "G" "G"), in order; true cuts that
    // listing: it answers its header and sends none of its slot packets, so every
    // read of one fails as a failed transfer does (-1, at once) until the host's
    // next command, which is answered in step. Null: no listing is cut.
    std::function<bool()> cutListing;
};

class Player {
public:
    explicit Player(PlayerOptions options);
    ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // The ops table to attach the player with; the context is the Player.
    static const QMX560SIM_DEVICE_OPS &Ops();

    // --- what it is ---
    const PlayerOptions &Options() const { return m_options; }
    const std::string &Dir() const { return m_options.dir; }
    bool ReadOnly() const { return m_options.bReadOnly; }
    // Whether this player refuses the command for changing its media.
    bool RefusesWrite(const PlayerCommand &command) const {
        return m_options.bReadOnly && command.access != PlayerAccess::Reads;
    }
    // Its firmware version number (the version text, each digit one nibble); the
    // answers' length field is one byte below 0x13000.
    uint32_t FirmwareVersion() const { return m_dwFirmwareVersion; }
    // The identification text answered to "Y".
    std::string IdentificationText() const;
    PlayerCommandTable &Commands() { return m_commands; }

    // --- for handlers: what the host reads next, in order ---
    // A framed answer: "#", L, ":", status, data, "." (L = data + 3).
    void Answer(uint8_t bStatus, const uint8_t *lpData = nullptr, size_t nData = 0);
    void Answer(uint8_t bStatus, const std::vector<uint8_t> &data) { Answer(bStatus, data.data(), data.size()); }
    // A refusal: status 1 with the device-internal code.
    void Refuse(uint8_t bCode) { Answer(1, &bCode, 1); }
    // A packet as given, padded with zeros to 512 bytes.
    void AnswerRaw(const uint8_t *lpPacket, size_t nSize);
    // A data phase the host reads: nBytes bare bytes, each run of them filled by
    // produce(lpBuffer, nCount). onEnd runs when all were read, onAbort when the
    // phase is dropped (abort request, reselection).
    void SendData(uint64_t nBytes, std::function<void(uint8_t *lpBuffer, size_t nCount)> produce,
                  std::function<void()> onEnd = nullptr, std::function<void()> onAbort = nullptr);
    // A data phase the host sends: the next nBytes bulk-out bytes go to consume
    // instead of the command reader; onEnd runs when all arrived, onAbort when the
    // phase is dropped. Starts at once: queue the acknowledgement first.
    void ReceiveData(uint64_t nBytes, std::function<void(const uint8_t *lpData, size_t nCount)> consume,
                     std::function<void()> onEnd = nullptr, std::function<void()> onAbort = nullptr);
    bool InDataPhase() const;
    // Runs at every reset of the protocol state (selection, registration).
    void OnReset(std::function<void()> reset) { m_resets.push_back(std::move(reset)); }

    // State of a group of commands, made on first use, kept until the player goes.
    template <class T>
    T &Extension() {
        auto &slot = m_extensions[std::type_index(typeid(T))];
        if (!slot) slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        return *static_cast<T *>(slot.get());
    }

    // --- the device side (the ops table calls these) ---
    int BulkOut(uint32_t dwEndpoint, const uint8_t *lpData, uint32_t dwLength);
    int BulkIn(uint32_t dwEndpoint, uint8_t *lpBuffer, uint32_t dwLength);
    int ControlOut(const uint8_t abSetup[8], const uint8_t *lpData, uint32_t dwLength);
    void Halt(uint32_t dwEndpointAddress);
    void Select();
    // Drops the queued answers and the data phases, as a reselection does.
    void Reset();
    // How many answers and phases wait to be read.
    size_t Pending() const { return m_outgoing.size(); }

private:
    struct Outgoing {
        std::vector<uint8_t> packet;  // an answer, or empty for a data phase
        uint64_t nLeft = 0;
        std::function<void(uint8_t *, size_t)> produce;
        std::function<void()> onEnd, onAbort;
    };
    struct Incoming {
        uint64_t nLeft = 0;
        std::function<void(const uint8_t *, size_t)> consume;
        std::function<void()> onEnd, onAbort;
    };
    void Dispatch(const uint8_t *lpPacket, size_t nSize);
    void AbortDataPhases();

    PlayerOptions m_options;
    uint32_t m_dwFirmwareVersion = 0;
    PlayerCommandTable m_commands;
    std::deque<Outgoing> m_outgoing;
    std::unique_ptr<Incoming> m_incoming;
    std::vector<std::function<void()>> m_resets;
    std::map<std::type_index, std::shared_ptr<void>> m_extensions;
};

}  // namespace qmx560::sim
