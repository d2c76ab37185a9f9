/*
 * Emulates one camera's controller behind the host's extension-unit requests. request() waits the
 * bus latency, then under mu checks faults, presence and generation, and routes vendor selectors
 * to vendor() and H.264 ones to the encoder. Sequence blocks, where sequenceSet selects or writes
 * and sequenceGet reads back what was selected, reach the registers, sensor, MCU data, code memory
 * and the ROM. ROM traffic picks its device from romType through romBus and waits on the world
 * clock while the flash or EEPROM is busy; powerOn rebuilds the power-up state, and the EmuCamera
 * methods give tests a locked view of it.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/TextConv.h"
#include "platform/emu/BusLatency.h"
#include "platform/emu/EmuCameraModel.h"

namespace lumo::os::emu {
namespace {

// Without EM, ROM write pieces gather up to this many bytes before one commit; a piece that would
// go past it discards the whole gather.
constexpr std::uint32_t kGatherLimit = 32;  // bytes of one ROM chunk
// romBus gives 3 for romType 0xFF, and only on this bus does ROM traffic reach the SPI flash.
constexpr int kSpiBus = 3;
// How much longer than the part's own operation the controller waits for its ROM.
constexpr std::uint64_t kRomWaitMarginUs = 1'000;
// A read of the SPI engine's control register takes at least one bus microframe.
constexpr std::uint64_t kRegisterPollUs = 125;
// Type code of the bus a controller uses until the host sets one, when its ROM gave it none.
constexpr std::uint8_t kBootDefaultRomType = 0x10;

bool textHas(const std::string& text, const char* two) {
    return text.find(two) != std::string::npos;
}

// Size code of an EEPROM is its bytes over 128, low byte only: 8192 bytes give 0x40 (bus 2 in
// romBus), 1024 give 0x08 (bus 1), 32768 give 256, cut to 0x00 (bus 2).
std::uint8_t eepromTypeCode(std::uint32_t bytes) {
    return static_cast<std::uint8_t>((bytes / 128) & 0xFF);
}

// Each byte becomes one wide character, so the text is expected to be ASCII.
std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

}  // namespace

// Fixed data length of each vendor selector; request() answers BadLength when the length differs
// and NotFound for a selector mapped to 0. Example: selector 0x0A sent with 2 bytes is BadLength,
// selector 0x05 is NotFound.
std::uint32_t vendorControlLength(std::uint8_t selector) {
    switch (selector) {
        case 0x03:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x12:
            return 35;
        case 0x0A:
        case 0x0B:
        case 0x0E:
            return 1;
        case 0x0C:
            return 12;
        case 0x0D:
        case 0x16:
            return 11;
        case 0x13:
            return 18;
        default:
            return 0;
    }
}

EmuCamera::Impl::Impl(const CameraConfig& c, std::size_t idx, std::string* error) : cfg(c), index(idx) {
    // Without a configured instance id one is built from the index and interface number: index 2
    // with mi 0 gives 6&1a2b3c02&0&0000.
    if (cfg.instance.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "6&%08x&0&%04x", 0x1a2b3c00u + static_cast<unsigned>(idx), cfg.mi);
        instance = widen(buf);
    } else {
        instance = widen(cfg.instance);
    }
    // "other" names no chip profile, so chip stays null and powerOn never counts the ROM as
    // booted.
    chip = cfg.chip == "other" ? nullptr : findChipProfile(cfg.chip);
    timings = cfg.timings;
    faults = cfg.faults;
    latencyUs = cfg.latencyUs;
    const bool spi = cfg.rom == RomKind::SpiFlash;
    // A camera gets either a flash or an EEPROM, never both; later code tells them apart by which
    // pointer is set.
    const std::uint32_t size = spi ? cfg.flashBytes : cfg.eepromBytes;
    if (cfg.romFile.empty())
        store = std::make_unique<EmuRomStore>(size, cfg.image, cfg.initialStatus);
    else
        store = std::make_unique<EmuRomStore>(cfg.romFile, size, cfg.image, cfg.initialStatus, error);
    if (spi) {
        flashChip = findFlashRow(cfg.flashName);
        flash = std::make_unique<EmuSpiFlash>(flashChip, *store, timings);
        flash->setBusyForever(faults.flashBusyForever);
    } else {
        eeprom = std::make_unique<EmuEeprom>(*store, timings.eepromWriteCycleUs);
    }
    // Each space holds 0x10000 bytes, so any uint16_t address, including one wrapped by address +
    // i, indexes it in range.
    regs.assign(0x10000, 0);
    mcu.assign(0x10000, 0);
    sensor.assign(0x10000, 0);
    code.assign(0x10000, 0);
    // powerOn runs under mu here, as it touches the same state request() changes under mu.
    std::lock_guard lock(mu);
    powerOn();
    if (flash) flash->powerOn();
}

// Registers and MCU data are cleared and the command set, ROM type, status bytes, SPI engine,
// display, encoder, selections and gather start over; sensor memory and the ROM contents are kept.
void EmuCamera::Impl::powerOn() {
    std::fill(regs.begin(), regs.end(), 0);
    std::fill(mcu.begin(), mcu.end(), 0);
    // A ROM whose header carries the chip's signature boots the controller: its firmware knows
    // the ROM's bus and, on a flash, the chip's command set. A blank or foreign ROM leaves the
    // controller on its boot code, with the default bus and no command set, except that boot
    // code of the "ED" and "CK" families identifies the flash itself.
    const bool booted = chip && store->size() > 0x41 && store->bytes()[0x40] == chip->signature[0] &&
                        store->bytes()[0x41] == chip->signature[1];
    const std::string fwText = intFwText();
    // With "ED" or "CK" in the firmware text even a blank ROM gets the flash command set loaded.
    const bool selfIdentifies = textHas(fwText, "ED") || textHas(fwText, "CK");
    if (flash && (booted || selfIdentifies)) {
        // Without a matched flash row the default row's command set is used; it lands at regs
        // 0x0A27 onward, where romErase takes its chip-erase opcode from 0x0A28.
        const auto set = (flashChip ? *flashChip : defaultFlashRow()).commandSet();
        std::copy(set.begin(), set.end(), regs.begin() + 0x0A27);
    }
    // Trace: an unbooted flash camera gets 0x10, which romBus maps to bus 1; with no EEPROM there,
    // reads give 0xFF and programs are dropped until the host sets 0xFF through selector 0x0B. A
    // booted flash gets 0xFF (bus 3), a booted EEPROM its size code.
    if (!booted)
        romType = kBootDefaultRomType;
    else
        romType = flash ? 0xFF : eepromTypeCode(store->size());
    if (chip) {
        mcu[0x20] = chip->mcu20;
        mcu[0x28] = chip->mcu28;
    }
    mcu[0x21] = booted ? 0x01 : 0x00;  // firmware status: running from the external ROM
    wpControl = 1;
    spi.powerOn();
    // the display and the encoder start afresh; the encoder's version is the camera's own
    osd = EmuOsd{};
    const std::uint16_t h264Version = h264.version();
    h264 = EmuH264{};
    h264.setVersion(h264Version);
    selections = {};
    gather.clear();
    gatherAddress = 0;
    // the code memory is what the controller loaded from its ROM at boot
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = store->bytes()[i % store->size()];
}

// Order: bus latency on the real clock and requestUs on the world clock, both before mu is taken;
// then under mu the hold fault, the presence and generation check, forced outcomes and dispatch;
// reset and vanish callbacks run only after mu is released.
RequestOutcome EmuCamera::Impl::request(const IncomingRequest& in, std::uint8_t* data, std::uint32_t len) {
    waitBusLatency(latencyUs.load());
    if (cfg.requestUs != 0) worldWaitUntilUs(worldNowUs() + cfg.requestUs);
    bool resetAsked = false;
    bool vanish = false;
    RequestOutcome outcome = RequestOutcome::Failed;
    {
        std::unique_lock lock(mu);
        // The held request waits on holdCv, which gives up mu meanwhile; it goes on when
        // releaseHold sets holdReleased, the camera leaves, or the generation changes, and for the
        // last two the check below answers NotConnected.
        if (faults.holdRequest != 0 && faults.holdRequest == requestNo + 1)
            holdCv.wait(lock, [&] { return holdReleased || !present || in.generation != generation; });
        // A request issued under an older generation, after a reset or vanish, is refused here, as
        // is any while the camera is absent.
        if (!present || in.generation != generation) return RequestOutcome::NotConnected;
        RequestRecord rec = newRecord(in, data, len);
        rec.arrivedUs = worldNowUs();

        const bool isVendor = in.unit == guids::kVendorXu;
        const bool isH264 = in.unit == guids::kH264Xu;
        // Handlers work on a copy, so a failed get leaves the caller's buffer untouched.
        std::vector<std::uint8_t> work(data, data + len);
        // Vanishing wins over a forced failure, which wins over normal dispatch; a negative
        // failSelector forces nothing.
        if (faults.vanishAtRequest == rec.number) {
            vanish = true;
            outcome = RequestOutcome::NotConnected;
        } else if (faults.failRequest == rec.number ||
                   (isVendor && faults.failSelector >= 0 &&
                    static_cast<std::uint32_t>(faults.failSelector) == in.selector)) {
            outcome = RequestOutcome::Failed;
        } else if (isVendor && hasVendorUnit() && in.selector <= 0xFF) {
            settleSpiEngine();
            // A known selector with the wrong length is BadLength and an unknown one NotFound,
            // both without calling vendor().
            const std::uint32_t fixed = vendorControlLength(static_cast<std::uint8_t>(in.selector));
            if (fixed != len)
                outcome = fixed ? RequestOutcome::BadLength : RequestOutcome::NotFound;
            else
                outcome = vendor(in.set, static_cast<std::uint8_t>(in.selector), work.data(), len, &resetAsked)
                              ? RequestOutcome::Ok
                              : RequestOutcome::Failed;
        } else if (isH264 && cfg.xu && hasVendorUnit() && in.selector <= 0xFF) {
            const auto sel = static_cast<std::uint8_t>(in.selector);
            const bool ok = in.set ? h264.set(sel, work.data(), len) : h264.get(sel, work.data(), len);
            outcome = ok ? RequestOutcome::Ok : RequestOutcome::Failed;
        } else {
            outcome = RequestOutcome::NotFound;
        }
        rec.ok = outcome == RequestOutcome::Ok;
        // Only a successful get hands data back, and only then does the record keep it.
        if (rec.ok && !in.set) {
            std::copy(work.begin(), work.end(), data);
            rec.data = work;
        }
        rec.answeredUs = worldNowUs();
        lastRequestUs = rec.answeredUs;
        log.push_back(std::move(rec));
        // Absent with a new generation, the camera answers NotConnected to requests still carrying
        // the old one.
        if (resetAsked || vanish) {
            present = false;
            ++generation;
        }
    }
    // the world hears of it after the answer, never from inside the request
    if (resetAsked && onReset) onReset();
    if (vanish && onVanish) onVanish();
    return outcome;
}

// False makes the request Failed: the read-only selectors 0x0A, 0x0C, 0x0D and 0x16 fail on set,
// 0x12 fails on get, and unknown selectors always fail.
bool EmuCamera::Impl::vendor(bool set, std::uint8_t selector, std::uint8_t* data, std::uint32_t len, bool* resetAsked) {
    switch (selector) {
        case 0x03:
        case 0x06:
        case 0x07:
        case 0x08:
            return set ? sequenceSet(selector, data, resetAsked) : sequenceGet(selector, data);
        case 0x0A:
            if (set) return false;
            data[0] = cfg.hwVer;
            return true;
        case 0x0B:
            // The host may change the ROM type, and with it the device romBus picks for later ROM
            // traffic.
            if (set)
                romType = data[0];
            else
                data[0] = romType;
            return true;
        case 0x0C:
            if (set) return false;
            std::fill_n(data, len, 0);
            // setfileVer is cut to len (12 bytes) and zero-padded.
            std::copy_n(cfg.setfileVer.begin(), std::min<std::size_t>(cfg.setfileVer.size(), len), data);
            return true;
        case 0x0D: {
            if (set) return false;
            const std::string text = intFwText();
            std::fill_n(data, len, 0);
            std::copy_n(text.begin(), std::min<std::size_t>(text.size(), len), data);
            return true;
        }
        case 0x0E:
            if (!set) {
                data[0] = wpControl;
                return true;
            }
            // On a non-EM flash, value 0 sends write enable and any other value write disable; EM
            // controllers and EEPROM cameras only keep it in wpControl.
            if (flash && !cfg.em) {
                // the controller forwards the request to the flash as write enable / disable;
                // an enable waits for a running program (it would be lost), a disable need not
                if (data[0] == 0) waitForRom(kSpiBus);
                const std::uint64_t now = worldNowUs();
                if (data[0] == 0)
                    flash->writeEnable(now);
                else
                    flash->writeDisable(now);
            }
            wpControl = data[0];  // EM controllers: WP# level; EEPROM: its write-protect input
            return true;
        case 0x12:
            // one form only: 0x80, address 0, the status value at offset 3
            if (!set || !cfg.em || data[0] != 0x80 || data[1] != 0 || data[2] != 0) return false;
            // The status write waits for the flash, enables writing, then writes data[3] together
            // with the current WP# level.
            if (flash) {
                waitForRom(kSpiBus);
                const std::uint64_t now = worldNowUs();
                flash->writeEnable(now);
                flash->writeStatus(data[3], wpHigh(), now);
            }
            return true;
        case 0x13:
            // The display control exists only on cameras with the XU.
            if (!cfg.xu) return false;
            return set ? osd.set(data, len) : osd.get(data, len);
        case 0x16: {
            if (set) return false;
            std::fill_n(data, len, 0);
            // Bytes 0 to 3 carry "XU" and its version little-endian, 4 to 7 "EM" and its; xuVer
            // 0x0102 gives 'X','U',0x02,0x01, and a missing unit leaves zeros.
            if (cfg.xu) {
                data[0] = 'X';
                data[1] = 'U';
                data[2] = static_cast<std::uint8_t>(cfg.xuVer & 0xFF);
                data[3] = static_cast<std::uint8_t>(cfg.xuVer >> 8);
            }
            if (cfg.em) {
                data[4] = 'E';
                data[5] = 'M';
                data[6] = static_cast<std::uint8_t>(cfg.emVer & 0xFF);
                data[7] = static_cast<std::uint8_t>(cfg.emVer >> 8);
            }
            return true;
        }
        default:
            return false;
    }
}

// Byte 0 of a sequence block: without "EM" the low four bits are the length (at most 8),
// 0x20 commits a gathered ROM chunk, 0x40 erases (0x03) or reads code memory (0x08); with
// "EM" the low six bits are the length (at most 32) and 0x40 keeps its meaning.
bool EmuCamera::Impl::sequenceSet(std::uint8_t selector, const std::uint8_t* block, bool* resetAsked) {
    const std::uint8_t b0 = block[0];
    // The address is big-endian in bytes 1 and 2.
    const std::uint16_t address = static_cast<std::uint16_t>((block[1] << 8) | block[2]);
    const std::uint8_t lengthMask = cfg.em ? 0x3F : 0x0F;
    const std::uint8_t maxLength = cfg.em ? 32 : 8;
    // Without EM 0xA4 is a committing write of 4 bytes; with EM 0xA0 is a write of 32 bytes, since
    // there 0x20 is part of the length.
    const std::uint8_t length = b0 & lengthMask;
    const bool write = (b0 & 0x80) != 0;
    const bool flag40 = (b0 & 0x40) != 0;
    const bool flag20 = !cfg.em && (b0 & 0x20) != 0;
    if (length > maxLength) return false;
    // Bit 0x10 lies outside the non-EM length mask and is refused.
    if (!cfg.em && (b0 & 0x10)) return false;

    if (!write) {
        // Erase form: selector 0x03, read, 0x40, length 0, no commit bit.
        if (selector == 0x03 && flag40) {
            if (length != 0 || flag20) return false;
            romErase();
            return true;
        }
        if (flag20 || (flag40 && selector != 0x08)) return false;
        // A read only stores what to read; the following get on this selector answers from it.
        selections[selector] = {true, b0, address, length};
        return true;
    }
    if (flag40) return false;  // no write form of the code space or of the erase
    if (flag20 && selector != 0x03) return false;
    const std::uint8_t* piece = block + 3;
    switch (selector) {
        case 0x03:
            if (cfg.em) {
                romProgram(address, piece, length);
                return true;
            }
            // pieces sent to one address are gathered in order; the 0x20 piece commits them
            if (gather.empty() || gatherAddress != address) {
                gather.clear();
                gatherAddress = address;
            }
            // Four 8-byte pieces without 0x20 fill the gather; a fifth at the same address would
            // reach 40 bytes, so the gather is emptied and the request fails.
            if (gather.size() + length > kGatherLimit) {
                gather.clear();
                return false;
            }
            gather.insert(gather.end(), piece, piece + length);
            if (flag20) {
                std::vector<std::uint8_t> chunk;
                chunk.swap(gather);
                // The swap empties gather before programming, so the next piece starts a new
                // chunk.
                romProgram(gatherAddress, chunk.data(), chunk.size());
                return true;
            }
            return true;
        case 0x06:
            // Addresses wrap at 0xFFFF through the cast; register writes go through regWrite so
            // the SPI and reset registers act on them.
            for (std::uint8_t i = 0; i < length; ++i)
                regWrite(static_cast<std::uint16_t>(address + i), piece[i], resetAsked);
            return true;
        case 0x07:
            for (std::uint8_t i = 0; i < length; ++i) sensor[static_cast<std::uint16_t>(address + i)] = piece[i];
            return true;
        case 0x08:
            for (std::uint8_t i = 0; i < length; ++i) mcu[static_cast<std::uint16_t>(address + i)] = piece[i];
            return true;
        default:
            return false;
    }
}

// The selection header is echoed and 35 bytes, the fixed length of each sequence selector, are
// filled; the selection stays, so repeated gets read the same place again.
bool EmuCamera::Impl::sequenceGet(std::uint8_t selector, std::uint8_t* block) {
    const Selection& s = selections[selector];
    if (!s.valid) return false;  // nothing asked for
    std::fill_n(block, 35, 0);
    block[0] = s.b0;
    block[1] = static_cast<std::uint8_t>(s.address >> 8);
    block[2] = static_cast<std::uint8_t>(s.address & 0xFF);
    std::uint8_t* out = block + 3;
    switch (selector) {
        case 0x03:
            romRead(s.address, out, s.length);
            break;
        case 0x06:
            for (std::uint8_t i = 0; i < s.length; ++i) out[i] = regRead(static_cast<std::uint16_t>(s.address + i));
            break;
        case 0x07:
            if (s.address == 0xFFFF) {  // the sensor application id and the external firmware version
                const std::uint8_t id[4] = {
                    static_cast<std::uint8_t>(cfg.sensorApId & 0xFF), static_cast<std::uint8_t>(cfg.sensorApId >> 8),
                    static_cast<std::uint8_t>(cfg.extFwVer & 0xFF), static_cast<std::uint8_t>(cfg.extFwVer >> 8)};
                // sensorApId 0x1234 gives 0x34, 0x12 first; bytes past the fourth are 0.
                for (std::uint8_t i = 0; i < s.length; ++i) out[i] = i < 4 ? id[i] : 0;
            } else {
                for (std::uint8_t i = 0; i < s.length; ++i) out[i] = sensor[static_cast<std::uint16_t>(s.address + i)];
            }
            break;
        case 0x08: {
            // 0x40 in the stored b0 picks code memory, which sequenceSet accepts only for selector
            // 0x08.
            const auto& space = (s.b0 & 0x40) ? code : mcu;
            for (std::uint8_t i = 0; i < s.length; ++i) out[i] = space[static_cast<std::uint16_t>(s.address + i)];
            break;
        }
        default:
            return false;
    }
    return true;
}

// Register 0x0049 reads the SPI engine's control byte, not regs; a read while the engine runs
// advances the world clock by one microframe or to the transfer's end, whichever comes first, so
// polling sees the engine finish.
std::uint8_t EmuCamera::Impl::regRead(std::uint16_t address) {
    if (address == 0x0049) {
        settleSpiEngine();
        if (spi.running()) {
            // the read itself takes a microframe, during which the engine clocks on
            worldWaitUntilUs(std::min(spi.doneUs(), worldNowUs() + kRegisterPollUs));
            settleSpiEngine();
        }
        return spi.control();
    }
    return regs[address];
}

// Every write lands in regs; 0x0049 also hands the value to the SPI engine with the stuck-engine
// fault, and 0x0026 with bit 0x10 asks request() for a reset after the answer.
void EmuCamera::Impl::regWrite(std::uint16_t address, std::uint8_t value, bool* resetAsked) {
    regs[address] = value;
    if (address == 0x0049) spi.controlWritten(value, worldNowUs(), faults.spiEngineStuck);
    if (address == 0x0026 && (value & 0x10)) *resetAsked = true;
}

// Finishes what the world clock has reached; each finished transfer runs its command on the flash
// at the engine's done time with the current WP# level, and without a flash reads back zeros.
void EmuCamera::Impl::settleSpiEngine() {
    spi.settle(worldNowUs(), [this](const std::vector<std::uint8_t>& command, std::size_t readLength) {
        if (!flash) return std::vector<std::uint8_t>(readLength, 0x00);  // no flash: nothing drives the line
        flash->setBusyForever(faults.flashBusyForever);
        return flash->transact(command.data(), command.size(), readLength, wpHigh(), spi.doneUs());
    });
}

// 0xFF maps to the SPI flash (3); 0x04, 0x08 and 0x10 to bus 1; 0x20, 0x40, 0x80 and 0x00 to bus
// 2; anything else to 0, where no device answers.
int EmuCamera::Impl::romBus() const {
    switch (romType) {
        case 0xFF:
            return 3;
        case 0x04:
        case 0x08:
        case 0x10:
            return 1;
        case 0x20:
        case 0x40:
        case 0x80:
        case 0x00:
            return 2;
        default:
            return 0;
    }
}

// The slower flash operation or the EEPROM write cycle, plus the margin: pageProgramUs 3000 and
// statusWriteUs 15000 give 16000 us.
std::uint64_t EmuCamera::Impl::romWaitLimitUs() const {
    const std::uint64_t partOp =
        flash ? std::max(timings.pageProgramUs, timings.statusWriteUs) : std::uint64_t{timings.eepromWriteCycleUs};
    return partOp + kRomWaitMarginUs;
}

// Advances the world clock until the bus's device is free, capped at romWaitLimitUs; a flash held
// busy by the fault costs the full limit, and a bus without a device costs nothing.
void EmuCamera::Impl::waitForRom(int bus) {
    std::uint64_t busyUntil = 0;
    if (bus == kSpiBus && flash) {
        flash->setBusyForever(faults.flashBusyForever);
        busyUntil = faults.flashBusyForever ? worldNowUs() + romWaitLimitUs() : flash->busyUntilUs();
    } else if ((bus == 1 || bus == 2) && eeprom) {
        busyUntil = eeprom->busyUntilUs();
    }
    const std::uint64_t now = worldNowUs();
    if (busyUntil > now) worldWaitUntilUs(std::min(busyUntil, now + romWaitLimitUs()));
}

void EmuCamera::Impl::romRead(std::uint16_t address, std::uint8_t* out, std::size_t length) {
    const int bus = romBus();
    waitForRom(bus);
    const std::uint64_t now = worldNowUs();
    if (bus == kSpiBus && flash) {
        if (flash->busy(now))
            std::fill_n(out, length, 0x00);  // the flash ignores the read: nothing drives the line
        else
            flash->read(address, out, length);
    } else if ((bus == 1 || bus == 2) && eeprom) {
        eeprom->read(bus, address, out, length, now);
    } else {
        std::fill_n(out, length, 0xFF);  // no device on that bus
    }
}

// Writes are cut at page boundaries: 32 bytes at 0x00F0 on the flash go as 16 at 0x00F0 and 16 at
// 0x0100, each after waiting for the part; addresses wrap past 0xFFFF.
void EmuCamera::Impl::romProgram(std::uint16_t address, const std::uint8_t* data, std::size_t length) {
    const int bus = romBus();
    const bool spiBus = bus == kSpiBus && flash;
    const bool i2cBus = (bus == 1 || bus == 2) && eeprom;
    if (!spiBus && !i2cBus) return;  // on a bus without a device the bytes are lost
    // the controller writes page by page, each after the part has finished the one before
    const std::uint32_t page = spiBus ? 0x100 : eeprom->pageBytes();
    std::size_t done = 0;
    while (done < length) {
        const std::uint32_t at = (address + done) & 0xFFFF;
        const std::size_t n = std::min<std::size_t>(page - at % page, length - done);
        waitForRom(bus);
        const std::uint64_t now = worldNowUs();
        if (spiBus) {
            // Without EM no enable is sent here; the only enable then is the one the host sends
            // through selector 0x0E.
            if (cfg.em) flash->writeEnable(now);
            flash->program(at, data + done, n, now);
        } else {
            // The EEPROM write takes wpControl as its write-protect input.
            eeprom->write(bus, static_cast<std::uint16_t>(at), data + done, n, wpControl != 0, now);
        }
        done += n;
    }
}

void EmuCamera::Impl::romErase() {
    const int bus = romBus();
    waitForRom(bus);
    const std::uint64_t now = worldNowUs();
    if (bus == kSpiBus && flash) {
        if (cfg.em) flash->writeEnable(now);
        // If powerOn loaded no command set, this byte is whatever regs holds there, zero after
        // power-on unless the host wrote it.
        flash->chipErase(regs[0x0A28], now);  // the chip-erase opcode of the loaded command set
    } else if ((bus == 1 || bus == 2) && eeprom) {
        // an EEPROM has no erase: the controller writes 0xFF into every page, for seconds on
        // a large part, long after this request was answered
        eeprom->fill(0xFF, wpControl != 0, now);
    }
}

// ---- EmuCamera: the test-facing view ----

EmuCamera::EmuCamera(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
EmuCamera::~EmuCamera() = default;

const CameraConfig& EmuCamera::config() const {
    return m_impl->cfg;
}

// vid 0x1234, pid 0x5678 and mi 0 give \\?\USB#VID_1234&PID_5678&MI_00#, then the instance, the
// interface class GUID and \GLOBAL, all upper-cased, instance and GUID included.
std::wstring EmuCamera::devicePath() const {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"\\\\?\\USB#VID_%04X&PID_%04X&MI_%02X#", m_impl->cfg.vid, m_impl->cfg.pid, m_impl->cfg.mi);
    std::wstring path = buf + m_impl->instance + L"#" + guids::kVideoCaptureInterfaceClass.toWString() + L"\\GLOBAL";
    for (auto& ch : path) ch = static_cast<wchar_t>(std::towupper(ch));
    return path;
}

std::wstring EmuCamera::instanceId() const {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"USB\\VID_%04X&PID_%04X&MI_%02X\\", m_impl->cfg.vid, m_impl->cfg.pid, m_impl->cfg.mi);
    return buf + m_impl->instance;
}

std::wstring EmuCamera::port() const {
    if (!m_impl->cfg.port.empty()) return fromUtf8(m_impl->cfg.port);
    // Without a configured port the name follows the index: index 0 gives 1-1.
    return L"1-" + std::to_wstring(m_impl->index + 1);
}

bool EmuCamera::present() const {
    return m_impl->present;
}

bool EmuCamera::released() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->released;
}

std::uint64_t EmuCamera::lastRequestUs() const {
    return m_impl->lastRequestUs;
}

std::vector<RequestRecord> EmuCamera::requests() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->log;
}

std::vector<RequestRecord> EmuCamera::vendorRequests(std::uint32_t selector) const {
    std::vector<RequestRecord> out;
    std::lock_guard lock(m_impl->mu);
    for (const auto& r : m_impl->log)
        if (r.isVendor() && r.selector == selector) out.push_back(r);
    return out;
}

void EmuCamera::clearLog() {
    std::lock_guard lock(m_impl->mu);
    m_impl->log.clear();
}

std::uint64_t EmuCamera::requestCount() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->requestNo;
}

std::vector<std::uint8_t> EmuCamera::rom() const {
    std::lock_guard lock(m_impl->mu);
    // Without a store, rom() is empty, romSize() 0, and writeRom and fillRom do nothing.
    if (!m_impl->store) return {};  // released
    const auto* b = m_impl->store->bytes();
    return {b, b + m_impl->store->size()};
}

std::uint32_t EmuCamera::romSize() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->store ? m_impl->store->size() : 0;
}

void EmuCamera::writeRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_impl->mu);
    if (!m_impl->store) return;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_impl->store->bytes()[(address + i) % m_impl->store->size()] = bytes[i];
}

void EmuCamera::fillRom(std::uint8_t value) {
    std::lock_guard lock(m_impl->mu);
    if (!m_impl->store) return;
    std::fill_n(m_impl->store->bytes(), m_impl->store->size(), value);
}

std::uint8_t EmuCamera::flashStatus() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->flash ? m_impl->flash->status(worldNowUs()) : 0;
}

void EmuCamera::setFlashStatus(std::uint8_t status) {
    std::lock_guard lock(m_impl->mu);
    if (m_impl->flash) m_impl->flash->setStatus(status);
}

bool EmuCamera::flashBusy() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->flash && m_impl->flash->busy(worldNowUs());
}

bool EmuCamera::writeProtectPinHigh() const {
    std::lock_guard lock(m_impl->mu);
    // A released camera reports the pin low.
    return !m_impl->released && m_impl->wpHigh();
}

bool EmuCamera::eepromWriteProtect() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->wpControl != 0;
}

std::uint8_t EmuCamera::romTypeCode() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->romType;
}

std::uint8_t EmuCamera::reg(std::uint16_t address) const {
    std::lock_guard lock(m_impl->mu);
    // On a released camera reads give 0 and writes are dropped.
    return m_impl->released ? 0 : m_impl->regs[address];
}

void EmuCamera::setReg(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(m_impl->mu);
    if (!m_impl->released) m_impl->regs[address] = value;
}

std::uint8_t EmuCamera::mcuData(std::uint16_t address) const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->released ? 0 : m_impl->mcu[address];
}

void EmuCamera::setMcuData(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(m_impl->mu);
    if (!m_impl->released) m_impl->mcu[address] = value;
}

Faults EmuCamera::faults() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->faults;
}

void EmuCamera::setFaults(const Faults& faults) {
    std::lock_guard lock(m_impl->mu);
    m_impl->faults = faults;
    // The flash takes the busy-forever flag at once, not only at its next use.
    if (m_impl->flash) m_impl->flash->setBusyForever(faults.flashBusyForever);
}

void EmuCamera::setLatencyUs(std::uint32_t us) {
    // request() reads this before taking mu, so it applies from the next request on.
    m_impl->latencyUs = us;
}

void EmuCamera::releaseHold() {
    std::lock_guard lock(m_impl->mu);
    m_impl->holdReleased = true;
    // Wakes every request waiting on the hold.
    m_impl->holdCv.notify_all();
}

void EmuCamera::setTimings(const Timings& timings) {
    std::lock_guard lock(m_impl->mu);
    m_impl->timings = timings;
}

EmuOsd& EmuCamera::osd() {
    return m_impl->osd;
}
EmuH264& EmuCamera::h264() {
    return m_impl->h264;
}

}  // namespace lumo::os::emu
