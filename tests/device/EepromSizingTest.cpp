// EEPROM sizing without a firmware header: a part whose content shows where it aliases is
// sized by reading alone; only a part whose content cannot tell gets the probe pattern, and
// no lost request or vanished camera leaves the pattern behind.
#include <random>

#include "tests/device/DeviceFixture.h"

namespace lumo::test {
namespace {

Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// `period` bytes of noise repeated over the whole part.
Bytes repeating(std::uint32_t bytes, std::uint32_t period) {
    const Bytes unit = noise(period, period);
    Bytes b(bytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = unit[i % period];
    return b;
}

class EepromSizing : public DeviceTest {
protected:
    // Requests that change the ROM: sets on the ROM selector that write or erase.
    std::size_t romWrites() {
        std::size_t n = 0;
        for (const auto& r : cam().vendorRequests(XU_CTRL_EXT_ROM))
            if (r.set && !r.data.empty() && (r.data[0] & 0xC0)) ++n;
        return n;
    }
    // Requests of one detection on a freshly opened camera.
    std::uint64_t detectionRequests(const emu::CameraConfig& c) {
        openIdentified(c);
        const std::uint64_t start = cam().requestCount();
        EXPECT_EQ(dev->QueryExtRomType(), 1);
        const std::uint64_t n = cam().requestCount() - start;
        TearDown();
        return n;
    }
};

emu::CameraConfig eepromWith(std::uint32_t bytes, Bytes image) {
    auto c = eepromCamera(bytes);
    c.image = std::move(image);
    return c;
}

TEST_F(EepromSizing, ContentThatShowsItsSizeIsSizedByReadingAlone) {
    struct Case {
        std::uint32_t bytes;
        std::uint8_t type;
    };
    for (const Case k : {Case{0x200, 0x10}, Case{0x400, 0x10}, Case{0x800, 0x10}, Case{0x1000, 0x20},
                         Case{0x2000, 0x20}, Case{0x4000, 0x20}, Case{0x8000, 0x20}}) {
        SCOPED_TRACE(k.bytes);
        openIdentified(eepromWith(k.bytes, noise(k.bytes, k.bytes)));
        const Bytes before = cam().rom();
        ASSERT_EQ(dev->QueryExtRomType(), 1);
        EXPECT_EQ(dev->m_dwRomSize, k.bytes);
        EXPECT_EQ(dev->m_bExtRomType, k.type);
        EXPECT_EQ(cam().romTypeCode(), k.type);  // the controller is left on the part's bus
        EXPECT_EQ(romWrites(), 0u);
        EXPECT_EQ(cam().rom(), before);
        EXPECT_TRUE(cam().eepromWriteProtect());
        TearDown();
    }
}

// Content that cannot tell the size by aliasing (uniform at the start, or repeating with the
// period of a smaller part) takes the probe pattern, and gets its content back.
TEST_F(EepromSizing, ContentThatCannotTellTakesThePatternAndIsRestored) {
    struct Case {
        const char* name;
        std::uint32_t bytes;
        Bytes image;
    };
    Bytes blankStart = noise(0x2000, 5);
    std::fill_n(blankStart.begin(), 0x1000, 0xFF);
    const Case cases[] = {{"blank 2 KB", 0x800, Bytes(0x800, 0xFF)},
                          {"blank 32 KB", 0x8000, Bytes(0x8000, 0xFF)},
                          {"zeros 4 KB", 0x1000, Bytes(0x1000, 0x00)},
                          {"8 KB blank in its first half", 0x2000, blankStart},
                          {"4 KB repeating every 1 KB", 0x1000, repeating(0x1000, 0x400)},
                          {"2 KB repeating every 256 bytes", 0x800, repeating(0x800, 0x100)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openIdentified(eepromWith(k.bytes, k.image));
        ASSERT_EQ(dev->QueryExtRomType(), 1);
        EXPECT_EQ(dev->m_dwRomSize, k.bytes);
        EXPECT_GT(romWrites(), 0u);
        EXPECT_EQ(cam().rom(), k.image);
        EXPECT_TRUE(cam().eepromWriteProtect());
        TearDown();
    }
}

// Whichever request of the detection a camera loses or leaves the bus at, its ROM keeps its
// content; a blank part, which takes the pattern, gets it back after any one lost request.
TEST_F(EepromSizing, NoFaultDuringDetectionLeavesTheRomChanged) {
    struct Case {
        const char* name;
        emu::CameraConfig config;
        bool vanish;
    };
    const Case cases[] = {{"content, lost request", eepromWith(0x800, noise(0x800, 11)), false},
                          {"content, camera leaves", eepromWith(0x800, noise(0x800, 11)), true},
                          {"blank, lost request", eepromWith(0x800, Bytes(0x800, 0xFF)), false}};
    for (const Case& c : cases) {
        const std::uint64_t requests = detectionRequests(c.config);
        for (std::uint64_t k = 1; k <= requests; ++k) {
            SCOPED_TRACE(std::string(c.name) + " at request " + std::to_string(k));
            openIdentified(c.config);
            auto f = cam().faults();
            (c.vanish ? f.vanishAtRequest : f.failRequest) = cam().requestCount() + k;
            cam().setFaults(f);
            EXPECT_EQ(dev->QueryExtRomType(), 0);
            EXPECT_EQ(cam().rom(), c.config.image);
            TearDown();
        }
    }
}

// Reading alone costs far fewer requests than the pattern, which writes, reads back and
// restores for every candidate size up to the part's.
TEST_F(EepromSizing, ReadingCostsFewerRequestsThanThePattern) {
    const std::uint64_t byReading = detectionRequests(eepromWith(0x800, noise(0x800, 11)));
    const std::uint64_t byPattern = detectionRequests(eepromWith(0x800, Bytes(0x800, 0xFF)));
    std::printf("requests to detect a 2 KB EEPROM: %llu with content, %llu blank\n",
                static_cast<unsigned long long>(byReading), static_cast<unsigned long long>(byPattern));
    EXPECT_LT(byReading, byPattern);
}

}  // namespace
}  // namespace lumo::test
