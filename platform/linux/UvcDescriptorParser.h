#pragma once
// Units of a camera's VideoControl interface, read from the raw USB descriptors that sysfs
// shows (the device descriptor followed by the configuration descriptors).
#include <cstdint>
#include <vector>

#include "platform/Guid.h"

namespace lumo::os::linuxworld {

enum class UvcUnitKind : std::uint8_t { Selector, Processing, Extension, Encoding };

struct UvcUnit {
    UvcUnitKind kind = UvcUnitKind::Extension;
    std::uint8_t unitId = 0;
    Guid guidExtensionCode;  // extension units only
    // Extension units: bmControls, bit n set when the unit has the control of selector n + 1.
    std::vector<std::uint8_t> controls;

    bool Declares(std::uint8_t selector) const {
        const unsigned bit = selector - 1u;
        return selector != 0 && bit / 8 < controls.size() && (controls[bit / 8] >> (bit % 8) & 1) != 0;
    }
};

// The configuration a camera runs when the system cannot tell: the first of its descriptors.
inline constexpr int kFirstConfiguration = -1;

// The units of the VideoControl interface with this interface number in the configuration
// the camera runs (the one whose bConfigurationValue is configurationValue; the first one for
// kFirstConfiguration), in descriptor order; none when no configuration has that value.
// Defensive: a descriptor shorter than 2 bytes or longer than what is left stops the walk; a
// unit descriptor too short for what it claims to hold is skipped. Nothing is read out of
// bounds.
std::vector<UvcUnit> parseVideoControlUnits(const std::uint8_t* bytes, std::size_t size, int interfaceNumber,
                                            int configurationValue = kFirstConfiguration);
inline std::vector<UvcUnit> parseVideoControlUnits(const std::vector<std::uint8_t>& bytes, int interfaceNumber,
                                                   int configurationValue = kFirstConfiguration) {
    return parseVideoControlUnits(bytes.data(), bytes.size(), interfaceNumber, configurationValue);
}

}  // namespace lumo::os::linuxworld
