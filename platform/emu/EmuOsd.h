#pragma once
// The camera side of the on-screen display control (vendor unit, control 0x13, 18 bytes).
// A written block whose code has bit 0x80 only selects what the next read returns; any
// other code sets its feature from byte 1 on. A read carries the selected record from
// byte 0 on.
//
// The firmware decodes what it is told and keeps typed state; every reply is built again
// from that state. Multi-byte numbers of the OSD records travel most significant byte
// first. A block that is malformed (parameters out of range, bytes after the parameters
// not zero, an unknown code) is stalled and changes nothing. Record layouts:
//   time, 8 bytes:    year (2, 1970..9999), month (1..12), day (1..31), hour (0..23),
//                     minute (0..59), second (0..59), display flags (bits 0..3);
//                     all zeros stops the clock
//   string, 16 bytes: number (2), text (14: printable ASCII, then zero padding)
//   window, 9 bytes:  x, y, width, height (2 each), opacity (0..100 percent); the window
//                     lies inside a 4096 x 4096 frame
//   colour, 9 bytes:  text, background and border colour, red-green-blue each
// String slots 0 to 7 hold one string each.
#include <array>
#include <cstdint>
#include <string>

namespace lumo::os::emu {

class EmuOsd {
public:
    static constexpr std::uint32_t kBlockLength = 18;
    static constexpr std::uint8_t kSlots = 8;
    static constexpr std::uint32_t kTextLength = 14;
    static constexpr std::uint32_t kFrameSize = 4096;  // window coordinates stay below it

    struct Time {
        std::uint16_t year = 0;
        std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, flags = 0;
        bool running() const { return month != 0; }  // all zero: the clock is stopped
        bool operator==(const Time&) const = default;
    };
    struct Text {
        std::uint16_t number = 0;
        std::string text;  // up to 14 printable characters
        bool operator==(const Text&) const = default;
    };
    struct Window {
        std::uint16_t x = 0, y = 0, width = 0, height = 0;
        std::uint8_t opacity = 0;  // percent
        bool operator==(const Window&) const = default;
    };
    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };
    struct Colours {
        Rgb text, background, border;
        bool operator==(const Colours&) const = default;
    };

    bool set(const std::uint8_t* data, std::uint32_t len);
    bool get(std::uint8_t* data, std::uint32_t len);

    // State for tests (and for a camera that wants to show it).
    bool enabled() const { return m_bEnable; }
    const Time& time() const { return m_Time; }
    const Window& window() const { return m_Window; }
    const Colours& colours() const { return m_Colours; }
    // The string of a slot; empty text and number 0 for an unused slot.
    const Text& string(std::uint8_t slot) const { return m_Strings.at(slot); }
    std::uint32_t resetCount() const { return m_dwResets; }
    std::uint32_t hdrWriteCount() const { return m_dwHdrWrites; }
    // The read code the next get answers (0: nothing selected yet) and its string slot.
    std::uint8_t selectedCode() const { return m_bReadCode; }
    std::uint8_t selectedSlot() const { return m_bReadSlot; }

private:
    void clear();

    bool m_bEnable = false;
    Time m_Time;
    Window m_Window;
    Colours m_Colours;
    std::array<Text, kSlots> m_Strings{};
    std::uint32_t m_dwResets = 0;
    std::uint32_t m_dwHdrWrites = 0;
    std::uint8_t m_bReadCode = 0;
    std::uint8_t m_bReadSlot = 0;
};

}  // namespace lumo::os::emu
