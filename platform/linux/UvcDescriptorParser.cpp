/*
 * Walks the USB descriptor bytes one descriptor at a time by each descriptor's bLength. It tracks
 * whether the walk is inside the chosen configuration and inside the requested VideoControl
 * interface. It collects that interface's class-specific unit descriptors, and stops at the next
 * configuration once the chosen one has been seen.
 */
#include "platform/linux/UvcDescriptorParser.h"

namespace lumo::os::linuxworld {
namespace {

constexpr std::uint8_t kDescConfiguration = 0x02;
constexpr std::uint8_t kDescInterface = 0x04;
constexpr std::uint8_t kDescCsInterface = 0x24;
constexpr std::uint8_t kClassVideo = 0x0E;
constexpr std::uint8_t kSubclassVideoControl = 0x01;
constexpr std::uint8_t kVcSelectorUnit = 0x04;
constexpr std::uint8_t kVcProcessingUnit = 0x05;
constexpr std::uint8_t kVcExtensionUnit = 0x06;
constexpr std::uint8_t kVcEncodingUnit = 0x07;

// Extension unit: bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode[16],
// bNumControls, bNrInPins, baSourceID[p], bControlSize, bmControls[n], iExtension.
bool extensionUnit(const std::uint8_t* d, std::size_t len, UvcUnit* out) {
    // The size with no source pins and no control bytes (p = n = 0): 4 header bytes, 16 GUID
    // bytes, bNumControls, bNrInPins, bControlSize and iExtension.
    if (len < 24) return false;
    const std::size_t p = d[21];
    // bControlSize sits at 22 + p, so p = 2 needs at least 26 bytes before it can be read.
    if (len < 24 + p) return false;
    const std::size_t n = d[22 + p];
    if (len < 24 + p + n) return false;
    out->kind = UvcUnitKind::Extension;
    out->unitId = d[3];
    out->guidExtensionCode = Guid::fromBytes(d + 4);
    // bmControls starts after the p source IDs and the bControlSize byte.
    out->controls.assign(d + 23 + p, d + 23 + p + n);
    return true;
}

}  // namespace

std::vector<UvcUnit> parseVideoControlUnits(const std::uint8_t* bytes, std::size_t size, int interfaceNumber,
                                            int configurationValue) {
    std::vector<UvcUnit> units;
    if (!bytes) return units;
    bool seenActive = false;  // the configuration the camera runs has begun
    // With kFirstConfiguration the first configuration header marks the active one, and the second
    // header ends the walk.
    bool inActive = configurationValue == kFirstConfiguration;
    bool inTarget = false;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t len = bytes[pos];
        // pos + 2 <= size holds here, so size - pos cannot wrap.
        if (len < 2 || len > size - pos) break;  // zero or lying length: the rest cannot be trusted
        const std::uint8_t* d = bytes + pos;
        const std::uint8_t type = d[1];
        if (type == kDescConfiguration) {
            if (seenActive) break;  // the one the camera runs has ended
            // bLength, bDescriptorType, wTotalLength, bNumInterfaces, bConfigurationValue, ...
            inActive = configurationValue == kFirstConfiguration || (len >= 6 && d[5] == configurationValue);
            seenActive = inActive;
            inTarget = false;
        } else if (type == kDescInterface) {
            // Any other interface, such as VideoStreaming, clears inTarget, so its class-specific
            // descriptors are skipped.
            inTarget = inActive && len >= 9 && d[2] == interfaceNumber && d[5] == kClassVideo &&
                       d[6] == kSubclassVideoControl;
        } else if (type == kDescCsInterface && inTarget && len >= 4) {
            UvcUnit unit;
            // len >= 4 guarantees that d[3], the unit ID, exists for every case below.
            switch (d[2]) {
                case kVcExtensionUnit:
                    if (extensionUnit(d, len, &unit)) units.push_back(unit);
                    break;
                case kVcSelectorUnit:
                    units.push_back({UvcUnitKind::Selector, d[3], {}, {}});
                    break;
                case kVcProcessingUnit:
                    units.push_back({UvcUnitKind::Processing, d[3], {}, {}});
                    break;
                case kVcEncodingUnit:
                    units.push_back({UvcUnitKind::Encoding, d[3], {}, {}});
                    break;
                default:
                    break;  // header and terminals are not units
            }
        }
        pos += len;
    }
    return units;
}

}  // namespace lumo::os::linuxworld
