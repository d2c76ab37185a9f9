#pragma once
// Inside of a virtual camera: the controller model behind EmuCamera. Used by the world's
// transport objects (handles, property sets) and by EmuCamera's accessors.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/emu/EmuChipProfile.h"
#include "platform/emu/EmuEeprom.h"
#include "platform/emu/EmuFlashTable.h"
#include "platform/emu/EmuH264.h"
#include "platform/emu/EmuOsd.h"
#include "platform/emu/EmuProcessLock.h"
#include "platform/emu/EmuRomStore.h"
#include "platform/emu/EmuSpiEngine.h"
#include "platform/emu/EmuSpiFlash.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu {

inline constexpr std::uint32_t ERROR_NOT_FOUND_ = 1168;
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = 0x80070490;
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = 0x80070492;

// One request as the transport hands it over.
struct IncomingRequest {
    Route route = Route::DevicePath;
    Guid unit;
    std::uint32_t selector = 0;
    std::uint32_t flags = 0;
    std::uint32_t nodeId = 0;
    std::uint32_t instanceLength = 0;
    std::uint32_t propertyLength = 0;
    bool set = false;
    std::uint64_t generation = 0;  // of the handle or filter that carries it
};

enum class RequestOutcome { Ok, Failed, NotConnected, NotFound, BadLength };

struct EmuCamera::Impl {
    Impl(const CameraConfig& cfg, std::size_t index, std::string* error);

    // Carries one request; data holds len bytes (sent for a set, reply for a get).
    RequestOutcome request(const IncomingRequest& in, std::uint8_t* data, std::uint32_t len);

    void powerOn();  // volatile state to power-on values (caller holds mu)
    bool hasVendorUnit() const { return chip != nullptr; }
    // The internal firmware version text the camera reports (made from the chip's signature
    // unless the line names one).
    std::string intFwText() const {
        if (!cfg.intFwVer.empty() || !chip) return cfg.intFwVer;
        return defaultIntFwVer(*chip);
    }
    // WP# of the flash. On "EM" controllers control 0x0E drives it; otherwise a GPIO line does,
    // once 0x0029 bit 7 and 0x0022 bit 0 have made it an output (until then the pin's
    // pull-down holds it low).
    bool wpHigh() const {
        if (cfg.em) return wpControl == 0;
        const bool configured = (regs[0x0029] & 0x80) != 0 && (regs[0x0022] & 0x01) != 0;
        return configured && (regs[0x0020] & 0x01) != 0;
    }
    // The next log record for a request (caller holds mu): numbered, with the data of a set.
    RequestRecord newRecord(const IncomingRequest& in, const std::uint8_t* data, std::size_t len) {
        RequestRecord rec;
        rec.number = ++requestNo;
        rec.route = in.route;
        rec.unit = in.unit;
        rec.selector = in.selector;
        rec.flags = in.flags;
        rec.nodeId = in.nodeId;
        rec.instanceLength = in.instanceLength;
        rec.propertyLength = in.propertyLength;
        rec.set = in.set;
        if (in.set && data) rec.data.assign(data, data + len);
        return rec;
    }

    // Set by the world: called (without mu held) when the camera asks to reset or vanish.
    std::function<void()> onReset;
    std::function<void()> onVanish;

    CameraConfig cfg;
    std::size_t index;
    std::wstring instance;
    const ChipProfile* chip = nullptr;
    const FlashChipRow* flashChip = nullptr;

    std::atomic<bool> present{false};
    // Taken away for good (EmuWorld::release): the memories below are dropped; world and camera mutex.
    bool released = false;
    // Taken out of its port (EmuWorld::unplug) and not put back since: the end of a reset under
    // way does not bring it back (world mutex).
    bool pulled = false;
    std::atomic<std::uint64_t> generation{1};
    std::atomic<bool> held{false};
    int openCount = 0;  // handles of the current generation (world mutex)
    bool openExclusive = false;
    // Held with an exclusive handle of a camera whose ROM file other processes share (world mutex).
    std::unique_ptr<EmuProcessLock> processLock;

    mutable std::mutex mu;  // the controller state below
    std::unique_ptr<EmuRomStore> store;
    std::unique_ptr<EmuSpiFlash> flash;
    std::unique_ptr<EmuEeprom> eeprom;
    std::vector<std::uint8_t> regs, mcu, sensor, code;
    std::uint8_t romType = 0xFF;
    std::uint8_t wpControl = 1;
    struct Selection {
        bool valid = false;
        std::uint8_t b0 = 0;
        std::uint16_t address = 0;
        std::uint8_t length = 0;
    };
    std::array<Selection, 9> selections{};
    std::vector<std::uint8_t> gather;
    std::uint16_t gatherAddress = 0;
    std::vector<RequestRecord> log;
    std::uint64_t requestNo = 0;
    std::atomic<std::uint64_t> lastRequestUs{0};  // world time the last request was answered
    Faults faults;
    std::atomic<std::uint32_t> latencyUs{0};
    bool holdReleased = false;     // mu
    std::condition_variable holdCv;  // a held request waits on it, with mu
    Timings timings;
    EmuOsd osd;
    EmuH264 h264;
    EmuSpiEngine spi{regs, timings.spiByteUs};

private:
    bool vendor(bool set, std::uint8_t selector, std::uint8_t* data, std::uint32_t len, bool* resetAsked);
    bool sequenceSet(std::uint8_t selector, const std::uint8_t* block, bool* resetAsked);
    bool sequenceGet(std::uint8_t selector, std::uint8_t* block);
    void regWrite(std::uint16_t address, std::uint8_t value, bool* resetAsked);
    std::uint8_t regRead(std::uint16_t address);
    // Hands a transaction whose time is up to the flash.
    void settleSpiEngine();
    // the ROM bus chosen by the type code: 0 none, 1 and 2 I2C modes, 3 SPI
    int romBus() const;
    // The controller waits for a busy ROM only as long as one page program, status write or
    // EEPROM write cycle takes; then it goes on, and a part still busy ignores what follows.
    void waitForRom(int bus);
    std::uint64_t romWaitLimitUs() const;
    void romRead(std::uint16_t address, std::uint8_t* out, std::size_t length);
    void romProgram(std::uint16_t address, const std::uint8_t* data, std::size_t length);
    void romErase();
};

}  // namespace lumo::os::emu
