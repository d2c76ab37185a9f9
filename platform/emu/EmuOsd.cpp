/*
 * Emulates an on-screen display driven by fixed-length command blocks. set checks one block, whose
 * first byte picks a feature, and either stores that feature's new state or, when the read bit is
 * set, chooses what the next get returns. get zeroes the block and writes the chosen feature's
 * state into it. A reset clears all state, including the read selection, and is counted; HDR
 * writes are only counted. A read therefore needs a set with a read code first, or get answers an
 * all-zero block.
 */
#include "platform/emu/EmuOsd.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/emu/EmuBytes.h"

namespace {

// Feature bits of the command code; a read code is the feature's bit with 0x80 added.
constexpr std::uint8_t kEnable = 0x01;
constexpr std::uint8_t kReset = 0x02;
constexpr std::uint8_t kTime = 0x04;
constexpr std::uint8_t kString = 0x08;
constexpr std::uint8_t kWindow = 0x10;
constexpr std::uint8_t kColour = 0x20;
constexpr std::uint8_t kHdrWrite = 0x40;
constexpr std::uint8_t kRead = 0x80;

constexpr std::uint8_t kTimeFlags = 0x0F;  // defined display-flag bits; the others are reserved

using lumo::os::emu::EmuOsd;

using namespace lumo::os::emu::bytes;

// How many parameter bytes follow the code of a write (or, with kRead, of a selection);
// nullopt for a code the firmware does not know. 0xA0 is the colour read, not a write.
std::optional<std::uint32_t> parameterBytes(std::uint8_t code) {
    switch (code) {
        case kEnable:
            return 1;
        case kReset:
        case kHdrWrite:
            return 0;
        case kTime:
            return 8;
        case kString:
            return 17;  // slot, then the 16-byte record
        case kWindow:
        case kColour:
            return 9;
        case kRead | kString:
            return 1;  // the slot
        case kRead | kEnable:
        case kRead | kTime:
        case kRead | kWindow:
        case kRead | kColour:
            return 0;
        default:
            return std::nullopt;  // no code, several features at once, nothing to read
    }
}

std::optional<EmuOsd::Time> decodeTime(const std::uint8_t* p) {
    EmuOsd::Time t;
    // An all-zero time skips the range checks and decodes to the default Time, so a clock can be
    // cleared without giving a valid date.
    if (std::all_of(p, p + 8, [](std::uint8_t b) { return b == 0; })) return t;
    t.year = be16(p);
    t.month = p[2], t.day = p[3], t.hour = p[4], t.minute = p[5], t.second = p[6], t.flags = p[7];
    // Day is limited only to 1–31, whatever the month, so 2026-02-31 passes; flag bits outside
    // kTimeFlags are refused.
    if (t.year < 1970 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
        t.minute > 59 || t.second > 59 || (t.flags & ~kTimeFlags) != 0)
        return std::nullopt;
    return t;
}
void encodeTime(const EmuOsd::Time& t, std::uint8_t* p) {
    putBe16(p, t.year);
    p[2] = t.month, p[3] = t.day, p[4] = t.hour, p[5] = t.minute, p[6] = t.second, p[7] = t.flags;
}

std::optional<EmuOsd::Text> decodeText(const std::uint8_t* p) {
    EmuOsd::Text s;
    s.number = be16(p);
    const std::uint8_t* text = p + 2;
    // The text ends at the first zero or after kTextLength bytes; printable ASCII must come before
    // it and only zeros after it, so "AB\0C" is refused.
    const auto* end = std::find(text, text + EmuOsd::kTextLength, 0);
    if (!std::all_of(text, end, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; })) return std::nullopt;
    if (!std::all_of(end, text + EmuOsd::kTextLength, [](std::uint8_t c) { return c == 0; })) return std::nullopt;
    s.text.assign(text, end);
    return s;
}
void encodeText(const EmuOsd::Text& s, std::uint8_t* p) {
    putBe16(p, s.number);
    // No terminator is written: get zeroes the block beforehand, and decodeText keeps the text to
    // kTextLength bytes.
    std::copy(s.text.begin(), s.text.end(), p + 2);
}

std::optional<EmuOsd::Window> decodeWindow(const std::uint8_t* p) {
    EmuOsd::Window w;
    w.x = be16(p), w.y = be16(p + 2), w.width = be16(p + 4), w.height = be16(p + 6), w.opacity = p[8];
    // The window must fit inside the frame on each axis, and opacity is a percentage from 0 to
    // 100.
    if (w.x + w.width > EmuOsd::kFrameSize || w.y + w.height > EmuOsd::kFrameSize || w.opacity > 100)
        return std::nullopt;
    return w;
}
void encodeWindow(const EmuOsd::Window& w, std::uint8_t* p) {
    putBe16(p, w.x), putBe16(p + 2, w.y), putBe16(p + 4, w.width), putBe16(p + 6, w.height);
    p[8] = w.opacity;
}

EmuOsd::Colours decodeColours(const std::uint8_t* p) {
    auto rgb = [](const std::uint8_t* q) { return EmuOsd::Rgb{q[0], q[1], q[2]}; };
    return {rgb(p), rgb(p + 3), rgb(p + 6)};
}
void encodeColours(const EmuOsd::Colours& c, std::uint8_t* p) {
    // Text, background and border take three bytes each, which makes the 9 parameter bytes that
    // parameterBytes expects for kColour.
    for (const auto& rgb : {c.text, c.background, c.border}) {
        *p++ = rgb.r;
        *p++ = rgb.g;
        *p++ = rgb.b;
    }
}

}  // namespace

namespace lumo::os::emu {

bool EmuOsd::set(const std::uint8_t* data, std::uint32_t len) {
    if (data == nullptr || len != kBlockLength) return false;
    const std::uint8_t code = data[0];
    const auto params = parameterBytes(code);
    // a block carries its parameters and zeros after them; anything else is malformed
    if (!params || !std::all_of(data + 1 + *params, data + len, [](std::uint8_t b) { return b == 0; })) return false;
    const std::uint8_t* p = data + 1;
    if ((code & kRead) != 0) {
        // The slot is checked when it is selected, so get can index m_Strings without checking it
        // again.
        if (code == (kRead | kString) && p[0] >= kSlots) return false;
        m_bReadCode = code;
        m_bReadSlot = code == (kRead | kString) ? p[0] : 0;
        return true;
    }
    switch (code) {
        case kEnable:
            // Only 0 and 1 are accepted; any other byte refuses the whole block and keeps the old
            // state.
            if (p[0] > 1) return false;
            m_bEnable = p[0] == 1;
            return true;
        case kReset:
            clear();
            ++m_dwResets;
            return true;
        case kTime: {
            const auto t = decodeTime(p);
            if (!t) return false;
            m_Time = *t;
            return true;
        }
        case kString: {
            const auto s = decodeText(p + 1);
            // Both the slot byte and the record after it must be valid before the slot is
            // overwritten.
            if (p[0] >= kSlots || !s) return false;
            m_Strings[p[0]] = *s;
            return true;
        }
        case kWindow: {
            const auto w = decodeWindow(p);
            if (!w) return false;
            m_Window = *w;
            return true;
        }
        case kColour:
            m_Colours = decodeColours(p);
            return true;
        // Only kHdrWrite reaches this case: parameterBytes refuses unknown codes, and read codes
        // return earlier.
        default:  // kHdrWrite: the firmware stores its settings; nothing to answer later
            ++m_dwHdrWrites;
            return true;
    }
}

bool EmuOsd::get(std::uint8_t* data, std::uint32_t len) {
    if (data == nullptr || len != kBlockLength) return false;
    std::memset(data, 0, len);
    // Removing the read bit maps each selection to its feature; after clear the code is 0, so the
    // default case applies.
    switch (m_bReadCode & ~kRead) {
        case kEnable:
            data[0] = m_bEnable ? 1 : 0;
            break;
        case kTime:
            // A time that is not running is left as zeros, the same form that set accepts to clear
            // it.
            if (m_Time.running()) encodeTime(m_Time, data);
            break;
        case kString:
            encodeText(m_Strings[m_bReadSlot], data);
            break;
        case kWindow:
            encodeWindow(m_Window, data);
            break;
        case kColour:
            encodeColours(m_Colours, data);
            break;
        default:
            break;  // nothing selected yet: an all-zero block
    }
    return true;
}

void EmuOsd::clear() {
    m_bEnable = false;
    m_Time = {};
    m_Window = {};
    m_Colours = {};
    m_Strings = {};
    // Dropping the selection means reads after a reset give zeros until a new read code is set.
    m_bReadCode = 0;
    m_bReadSlot = 0;
}

}  // namespace lumo::os::emu
