/*
 * Checks parseVideoControlUnits against descriptor blobs built by the test helpers. The tests
 * cover the order of the units and the choice of interface number. They also check which
 * configuration is read when a blob holds two. One test damages the blobs and expects the walk to
 * stop, or to skip a bad unit, without reading past the end. The last test covers empty and null
 * input. Each blob starts with a processing unit of id 2 ahead of the extension units passed in.
 */
#include <gtest/gtest.h>

#include "FakeLinux.h"
#include "platform/linux/UvcDescriptorParser.h"

namespace lumo::os::linuxworld {
namespace {

using lumo::os::guids::kH264Xu;
using lumo::os::guids::kVendorXu;
using testing::cameraDescriptors;

TEST(UvcDescriptorParser, FindsUnitsOfTheVideoControlInterfaceInOrder) {
    // Expected result: three units, the processing unit first and then the two extension units in
    // descriptor order.
    const auto blob = cameraDescriptors({{4, kVendorXu}, {6, kH264Xu}});
    const auto units = parseVideoControlUnits(blob, 0);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].kind, UvcUnitKind::Processing);
    EXPECT_EQ(units[0].unitId, 2);
    EXPECT_EQ(units[1].kind, UvcUnitKind::Extension);
    EXPECT_EQ(units[1].unitId, 4);
    EXPECT_EQ(units[1].guidExtensionCode, kVendorXu);  // raw byte order of the descriptor
    EXPECT_EQ(units[2].unitId, 6);
    EXPECT_EQ(units[2].guidExtensionCode, kH264Xu);
}

TEST(UvcDescriptorParser, OtherInterfaceNumberHasNoUnits) {
    // The VideoControl interface is placed at number 2, so interface 0 finds nothing. Interface 2
    // finds the processing unit and the one extension unit.
    const auto blob = cameraDescriptors({{4, kVendorXu}}, 2);
    EXPECT_TRUE(parseVideoControlUnits(blob, 0).empty());
    EXPECT_EQ(parseVideoControlUnits(blob, 2).size(), 2u);
}

TEST(UvcDescriptorParser, OnlyTheFirstConfigurationCounts) {
    auto blob = cameraDescriptors({{4, kVendorXu}});
    const auto second = cameraDescriptors({{9, kH264Xu}});
    // Skipping 18 bytes drops the second blob's device descriptor and appends only its
    // configuration. With no active configuration given, only units 2 and 4 of the first
    // configuration are expected.
    blob.insert(blob.end(), second.begin() + 18, second.end());  // a second configuration
    const auto units = parseVideoControlUnits(blob, 0);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].unitId, 4);
}

// The units are those of the configuration the camera runs, wherever it is in the set.
TEST(UvcDescriptorParser, TheActiveConfigurationCounts) {
    struct Case {
        const char* name;
        bool secondListedFirst;
        int active;
        std::vector<int> unitIds;
    };
    // The active value picks the configuration whatever its place in the blob. kFirstConfiguration
    // takes whichever is listed first, which is the one with unit 9 when the second is listed
    // first. Value 3 matches neither, so no units are expected.
    const Case cases[] = {
        {"the first", false, 1, {2, 4}},
        {"the second", false, 2, {2, 9}},
        {"the second, listed first", true, 2, {2, 9}},
        {"the first, listed second", true, 1, {2, 4}},
        {"unknown: the first listed", true, kFirstConfiguration, {2, 9}},
        {"none with that value", false, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto blob = testing::twoConfigurations({{4, kVendorXu}}, {{9, kH264Xu}}, c.secondListedFirst);
        std::vector<int> ids;
        for (const auto& unit : parseVideoControlUnits(blob, 0, c.active)) ids.push_back(unit.unitId);
        EXPECT_EQ(ids, c.unitIds);
    }
}

// Damaged blobs: each keeps the units before the damage and never reads past the end.
struct Damage {
    const char* name;
    // Gets the offsets of the first and second extension unit in the blob.
    void (*apply)(std::vector<std::uint8_t>&, std::size_t xu1, std::size_t xu2);
    std::size_t expectedUnits;
};

TEST(UvcDescriptorParser, DamagedBlobsStopOrSkipSafely) {
    // For a unit to count, it must end before the damage. Truncating the second unit leaves the
    // processing unit and the first extension unit. A length byte of 0 or 1, or one running past
    // the end, stops the walk at that unit.
    const Damage cases[] = {
        {"truncated inside the second unit", [](auto& b, std::size_t, std::size_t x2) { b.resize(x2 + 10); }, 2},
        {"truncated inside a length byte pair", [](auto& b, std::size_t, std::size_t x2) { b.resize(x2 + 1); }, 2},
        {"zero length stops", [](auto& b, std::size_t, std::size_t x2) { b[x2] = 0; }, 2},
        {"length one stops", [](auto& b, std::size_t x1, std::size_t) { b[x1] = 1; }, 1},
        {"overlong length stops", [](auto& b, std::size_t x1, std::size_t) { b[x1] = 0xFF; }, 1},
        {"unit too short for its GUID is skipped",
         [](auto& b, std::size_t x1, std::size_t) {
             // shrink the first extension unit to 12 bytes, keep the walk in step
             b.erase(b.begin() + static_cast<long>(x1) + 12, b.begin() + static_cast<long>(x1) + 27);
             // Erasing 15 bytes and writing 12 as bLength keeps the next descriptor at the offset
             // the length points to. The short unit is skipped, and the walk still finds the
             // second extension unit.
             b[x1] = 12;
         },
         2},
        {"lying pin count is skipped", [](auto& b, std::size_t x1, std::size_t) { b[x1 + 21] = 200; }, 2},
        {"lying control size is skipped", [](auto& b, std::size_t x1, std::size_t) { b[x1 + 23] = 200; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto blob = cameraDescriptors({{4, kVendorXu}, {6, kH264Xu}});
        // locate the two extension units by their subtype
        std::vector<std::size_t> xus;
        // Steps by each descriptor's length byte. An extension unit is a CS_INTERFACE (0x24)
        // descriptor with subtype 0x06.
        for (std::size_t i = 0; i + 2 < blob.size(); i += blob[i]) {
            if (blob[i + 1] == 0x24 && blob[i + 2] == 0x06) xus.push_back(i);
        }
        ASSERT_EQ(xus.size(), 2u);
        c.apply(blob, xus[0], xus[1]);
        // a copy of exactly the damaged size, so a read past the end is caught
        std::vector<std::uint8_t> exact(blob.begin(), blob.end());
        const auto units = parseVideoControlUnits(exact, 0);
        EXPECT_EQ(units.size(), c.expectedUnits);
    }
}

TEST(UvcDescriptorParser, EmptyAndNullInputs) {
    // A null pointer with a nonzero size yields nothing. A lone byte 9 is a length byte with no
    // descriptor behind it.
    EXPECT_TRUE(parseVideoControlUnits(nullptr, 100, 0).empty());
    EXPECT_TRUE(parseVideoControlUnits(std::vector<std::uint8_t>{}, 0).empty());
    EXPECT_TRUE(parseVideoControlUnits(std::vector<std::uint8_t>{9}, 0).empty());
}

}  // namespace
}  // namespace lumo::os::linuxworld
