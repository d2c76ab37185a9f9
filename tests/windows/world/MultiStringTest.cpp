// The hardware ID list as the registry property holds it: NUL-separated strings, closed by an
// empty one; a list its writer did not close ends at the buffer's end.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows/world/RegistryMultiString.h"

namespace {

using lumo::os::winworld::SplitMultiString;

std::vector<BYTE> bytesOf(const std::wstring& text) {
    std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

TEST(RegistryMultiString, HardwareIdListsSplitWithinTheirBytes) {
    using namespace std::string_literals;
    struct Case {
        std::wstring raw;
        std::vector<std::wstring> ids;
        std::size_t cut = 0;  // bytes dropped from the end
    };
    const Case cases[] = {
        {L"USB\\VID_2E1A&PID_7421&REV_0100&MI_00\0USB\\VID_2E1A&PID_7421&MI_00\0\0"s,
         {L"USB\\VID_2E1A&PID_7421&REV_0100&MI_00", L"USB\\VID_2E1A&PID_7421&MI_00"}},
        {L"USB\\VID_1&REV_0001\0"s, {L"USB\\VID_1&REV_0001"}},  // one string, single terminator
        {L"USB\\VID_1&REV_0001"s, {L"USB\\VID_1&REV_0001"}},    // no terminator at all
        {L"ABC\0\0DEF\0\0"s, {L"ABC"}},                         // nothing after the closing empty string
        {L"\0"s, {}},                                           // empty list
        {L"AB\0"s, {L"A"}, 3},                                  // odd length: the half character is dropped
    };
    for (const Case& c : cases) {
        auto bytes = bytesOf(c.raw);
        bytes.resize(bytes.size() - c.cut);
        EXPECT_EQ(SplitMultiString(bytes.data(), bytes.size()), c.ids);
    }
}

}  // namespace
