// The public structures keep the library's layout in a host compiled with 1-byte packing, and
// the host's own packing is back in force after the header.
#pragma pack(push, 1)
#include "sdk/LumoSDK.h"
struct HostPacked {
    char c;
    int i;
};
#pragma pack(pop)

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(PublicHeader, StructuresKeepTheirLayoutUnderTheHostsPacking) {
    EXPECT_EQ(sizeof(TAVIX_PROP_PAGE_CTRL), 28u);
    EXPECT_EQ(offsetof(TAVIX_DEVICE_INTERFACE_NOTICE, dbcc_classguid), 12u);
    // the name pointer at its natural alignment: 28 in a 32-bit host, 32 in a 64-bit one
    EXPECT_EQ(offsetof(TAVIX_DEVICE_INTERFACE_NOTICE, dbcc_name), sizeof(void*) == 4 ? 28u : 32u);
    EXPECT_EQ(sizeof(TAVIX_DEVICE_INTERFACE_NOTICE), sizeof(void*) == 4 ? 32u : 40u);
    EXPECT_EQ(offsetof(TAVIX_NOTICE_RECIPIENT, context), sizeof(void*));
    EXPECT_EQ(sizeof(HostPacked), 5u);  // the host's packing, untouched by the header
}

}  // namespace
