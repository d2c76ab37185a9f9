/*
 * Drives emulated cameras from tests the way a host program would. Client opens a camera's device
 * path in the world and builds node property requests by hand, then layers register sequences, ROM
 * chunk writes and SPI transactions on a set-then-get pair of vendor-unit requests. Every call
 * ends in request(), which records the error that lastError() reads back. EmuFixture owns a world
 * on a virtual clock and one Client per added camera. Clients hold references into that world, so
 * they must be destroyed before it, and TearDown keeps that order.
 */
#pragma once
// Speaks the camera side's protocol the way a host does, so tests reach the models only
// through the device-world interface.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/emu/EmuFlashTable.h"
#include "platform/emu/EmuWorld.h"

namespace lumo::os::emu::test {

using Bytes = std::vector<std::uint8_t>;

class Client {
public:
    // Opens at once, so a camera added through the fixture is held open by its client from the
    // start; a failed open leaves the handle null and its error in m_lastError.
    Client(EmuWorld& world, std::size_t index) : m_world(world), m_cam(world.camera(index)) { open(); }

    bool open() {
        std::uint32_t err = 0;
        m_handle = m_world.CreateFile(m_cam.devicePath(), 0xC0000000, 0, 0x40000080, &err);
        // Stored whether the open worked or not; only a non-null handle reports success.
        m_lastError = err;
        return m_handle != nullptr;
    }

    // One device-path node request. For a get, data receives the reply.
    bool request(bool set, std::uint8_t selector, std::uint8_t* data, std::uint32_t len, const Guid& unit,
                 std::uint32_t node) {
        // A 32-byte request: unit GUID in bytes 0–15, selector in byte 16, a get or set flag word
        // little-endian in bytes 20–23 and the node little-endian in bytes 24–27, the rest zero.
        // Node 2 gives 02 00 00 00 in bytes 24–27.
        std::array<std::uint8_t, 32> ksp{};
        const auto g = unit.toBytes();
        std::memcpy(ksp.data(), g.data(), 16);
        ksp[16] = selector;
        const std::uint32_t flags = set ? 0x10000002u : 0x10000001u;
        for (int i = 0; i < 4; ++i) ksp[20 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
        for (int i = 0; i < 4; ++i) ksp[24 + i] = static_cast<std::uint8_t>(node >> (8 * i));
        std::uint32_t bytes = 0, err = 0;
        std::unique_ptr<IPendingIo> pending;
        // Without a handle the call fails before any traffic and leaves m_lastError as the open
        // left it, so lastError() still reports why the open failed.
        if (!m_handle) return false;
        bool ok = m_handle->DeviceIoControl(IOCTL_KS_PROPERTY, ksp.data(), 32, data, len, &bytes, &pending, &err);
        // A pending reply is awaited for up to 2000 ms; a late one is cancelled and reported as
        // WAIT_TIMEOUT, which the pending-request test checks on the virtual clock.
        if (!ok && err == ERROR_IO_PENDING && pending) {
            if (pending->Wait(2000) != WAIT_OBJECT_0) {
                pending->Cancel();
                m_lastError = WAIT_TIMEOUT;
                return false;
            }
            ok = pending->GetResult(&bytes, &err);
        }
        m_lastError = ok ? 0 : err;
        return ok;
    }
    // The vendor unit's node comes from the camera's node order, with node 0 as the fallback when
    // the config lists no vendor node.
    std::uint32_t vendorNode() const { return nodeOf(m_cam.config(), NodeType::Vendor).value_or(0); }
    // The vector's size is the request length, so callers pick a control's length by the bytes
    // they pass; taking data by value lets them pass braced lists.
    bool set(std::uint8_t sel, Bytes data) {
        return request(true, sel, data.data(), static_cast<std::uint32_t>(data.size()), guids::kVendorXu, vendorNode());
    }
    // On success the reply overwrites data in place; data's size must already match the control's
    // length.
    bool get(std::uint8_t sel, Bytes& data) {
        return request(false, sel, data.data(), static_cast<std::uint32_t>(data.size()), guids::kVendorXu,
                       vendorNode());
    }

    // Builds the 35-byte sequence block: header byte, big-endian address, then up to 32 payload
    // bytes from offset 3. block(0x82, 0x1000, {0xAB, 0xCD}) gives 82 10 00 AB CD and then zeros.
    static Bytes block(std::uint8_t b0, std::uint16_t address, const Bytes& payload = {}) {
        Bytes b(35, 0);
        b[0] = b0;
        b[1] = static_cast<std::uint8_t>(address >> 8);
        b[2] = static_cast<std::uint8_t>(address & 0xFF);
        std::copy(payload.begin(), payload.end(), b.begin() + 3);
        return b;
    }
    // Largest piece one sequence block moves: 32 bytes on EM cameras, 8 otherwise.
    std::uint8_t piece() const { return m_cam.config().em ? 32 : 8; }

    // Sequence read and write in pieces.
    bool read(std::uint8_t sel, std::uint16_t address, std::size_t length, Bytes* out, std::uint8_t flags = 0) {
        // Each piece is a set naming length and address, then a get whose reply holds the bytes
        // from offset 3. With 8-byte pieces, length 20 at 0x0040 sends headers 8, 8 and 4 at
        // 0x0040, 0x0048 and 0x0050. Length 0 sends nothing and returns true with out empty; on
        // failure out keeps the pieces already read; the address wraps past 0xFFFF.
        out->clear();
        for (std::size_t off = 0; off < length;) {
            const std::size_t n = std::min<std::size_t>(piece(), length - off);
            const auto at = static_cast<std::uint16_t>(address + off);
            if (!set(sel, block(static_cast<std::uint8_t>(n | flags), at))) return false;
            Bytes reply(35, 0);
            if (!get(sel, reply)) return false;
            out->insert(out->end(), reply.begin() + 3, reply.begin() + 3 + static_cast<long>(n));
            off += n;
        }
        return true;
    }
    bool write(std::uint8_t sel, std::uint16_t address, const Bytes& data) {
        for (std::size_t off = 0; off < data.size();) {
            const std::size_t n = std::min<std::size_t>(piece(), data.size() - off);
            Bytes part(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n));
            // Write pieces set the header's top bit, so 8 bytes give 0x88 and a final 3 give 0x83;
            // no get follows, and empty data sends nothing.
            if (!set(sel, block(static_cast<std::uint8_t>(0x80 | n), static_cast<std::uint16_t>(address + off), part)))
                return false;
            off += n;
        }
        return true;
    }
    std::uint8_t reg(std::uint16_t address) {
        Bytes b;
        // A failed read counts as a test failure and yields 0.
        EXPECT_TRUE(read(0x06, address, 1, &b));
        return b.empty() ? 0 : b[0];
    }
    // One ROM chunk the way the host writes it: 8-byte pieces to the chunk address, the
    // last with 0x20 (preceded by write-protect 0 when wpBefore), or one direct write on EM.
    bool romChunk(std::uint16_t address, const Bytes& chunk, bool wpBefore) {
        // On EM the whole chunk goes in one block with header 0x80 | size.
        if (m_cam.config().em) return set(0x03, block(static_cast<std::uint8_t>(0x80 | chunk.size()), address, chunk));
        std::size_t off = 0;
        // Strictly greater than 8 keeps the last piece for the 0xA0 header: a 32-byte chunk sends
        // 0x88 pieces from offsets 0, 8 and 16, then its final 8 bytes as 0xA8; a chunk of 8 bytes
        // or fewer sends only the final piece.
        while (chunk.size() - off > 8) {
            Bytes part(chunk.begin() + static_cast<long>(off), chunk.begin() + static_cast<long>(off + 8));
            if (!set(0x03, block(0x88, address, part))) return false;
            off += 8;
        }
        // Selector 0x0E takes exactly one byte; it goes after the plain pieces and right before
        // the last one.
        if (wpBefore && !set(0x0E, {0})) return false;
        Bytes last(chunk.begin() + static_cast<long>(off), chunk.end());
        return set(0x03, block(static_cast<std::uint8_t>(0xA0 | last.size()), address, last));
    }

    // SPI engine transactions as the host drives them.
    bool spiSet(const Bytes& cmd) {
        // Command bytes go to 0x0100 first, then 0x0049 gets setup bytes carrying the command
        // length, then the start value; poll waits for bit 0 of 0x0049 to clear, and the register
        // is written back to 0.
        if (!write(0x06, 0x0100, cmd)) return false;
        if (!write(0x06, 0x0049, {0x14, static_cast<std::uint8_t>(cmd.size()), 0x01})) return false;
        if (!write(0x06, 0x0049, {0x35})) return false;
        return poll() && write(0x06, 0x0049, {0x00});
    }
    bool spiGet(const Bytes& cmd, std::size_t readLength, Bytes* out) {
        if (!write(0x06, 0x0100, cmd)) return false;
        if (!write(0x06, 0x0049, {0x14, static_cast<std::uint8_t>(cmd.size()), 0x01})) return false;
        // The read length goes in as one byte at 0x0046, and the reply is read back from 0x0100
        // once the engine is idle.
        if (!write(0x06, 0x0046, {static_cast<std::uint8_t>(readLength)})) return false;
        if (!write(0x06, 0x0049, {0x37})) return false;
        if (!poll() || !write(0x06, 0x0049, {0x00})) return false;
        return read(0x06, 0x0100, readLength, out);
    }
    std::uint8_t spiStatus() {
        Bytes s;
        EXPECT_TRUE(spiGet({0x05}, 1, &s));
        // An empty read gives 0xFF, so bit 0 reads as set, as with a busy flash.
        return s.empty() ? 0xFF : s[0];
    }
    bool setGpio(bool level) {
        // Register 0x20 is read before the other writes, and each write ORs into a fresh reg()
        // read; && stops at the first failed write, leaving later registers as they were, and only
        // bit 0 of 0x20 takes the level.
        std::uint8_t v = reg(0x20);
        return write(0x06, 0x0029, {static_cast<std::uint8_t>(reg(0x29) | 0x80)}) &&
               write(0x06, 0x0022, {static_cast<std::uint8_t>(reg(0x22) | 0x01)}) &&
               write(0x06, 0x0020, {static_cast<std::uint8_t>(level ? (v | 1) : (v & ~1))});
    }

    std::uint32_t lastError() const { return m_lastError; }
    IDeviceHandle* handle() { return m_handle.get(); }
    void close() { m_handle.reset(); }

private:
    // Reads 0x0049 up to limit times and returns true as soon as bit 0 is clear. A failed read, or
    // the bit still set after the last try, gives false. b is non-empty here because read only
    // succeeds after inserting a byte.
    bool poll(int limit = 64) {
        for (int i = 0; i < limit; ++i) {
            Bytes b;
            if (!read(0x06, 0x0049, 1, &b)) return false;
            if (!(b[0] & 1)) return true;
        }
        return false;
    }
    // References into the world, so the client must not outlive the world or the camera it was
    // built for.
    EmuWorld& m_world;
    EmuCamera& m_cam;
    std::unique_ptr<IDeviceHandle> m_handle;
    std::uint32_t m_lastError = 0;
};

// A world with a virtual clock and one camera per test.
class EmuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the world is made, so the world runs on the virtual clock from its
        // start.
        clock = VirtualClock::install();
        world = std::make_shared<EmuWorld>();
    }
    void TearDown() override {
        // Clients go first because they hold handles and references into the world; the clock is
        // uninstalled last.
        clients.clear();
        world.reset();
        installClock(nullptr);
    }
    // The client is opened right after its camera joins, so client(i) and cam(i) name the same
    // camera while add is the only way cameras join.
    std::size_t add(CameraConfig cfg) {
        const std::size_t i = world->addCamera(cfg);
        clients.push_back(std::make_unique<Client>(*world, i));
        return i;
    }
    // at() throws for an index with no client.
    Client& client(std::size_t i = 0) { return *clients.at(i); }
    EmuCamera& cam(std::size_t i = 0) { return world->camera(i); }
    // The candidate at a position of the video-input category, and its capture filter (null when none).
    std::shared_ptr<IMoniker> monikerAt(std::size_t index = 0) {
        std::shared_ptr<IEnumMoniker> walk;
        std::shared_ptr<IMoniker> moniker;
        // Null when the category cannot be enumerated or has no more than index candidates; Next
        // runs index + 1 times, so index 1 returns the second candidate.
        if (world->CreateClassEnumerator(guids::kVideoInputDeviceCategory, &walk) != S_OK) return nullptr;
        for (std::size_t i = 0; i <= index; ++i)
            if (walk->Next(&moniker) != S_OK) return nullptr;
        return moniker;
    }
    std::shared_ptr<ICaptureFilter> filterAt(std::size_t index = 0) {
        std::shared_ptr<ICaptureFilter> filter;
        // filter stays null when there is no moniker or binding leaves it unset.
        if (auto moniker = monikerAt(index)) moniker->BindToObject(&filter);
        return filter;
    }

    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<EmuWorld> world;
    std::vector<std::unique_ptr<Client>> clients;
};

// Config for a camera whose ROM is an EEPROM of the given byte count.
inline CameraConfig eepromCamera(std::uint32_t bytes) {
    CameraConfig c;
    c.rom = RomKind::Eeprom;
    c.eepromBytes = bytes;
    return c;
}

}  // namespace lumo::os::emu::test
