// The ROM size a firmware header names, and detection that probes the part instead of believing
// the header in the ROM. These go beyond the original interface; existing hosts never call them.
#include "sdk/ExportFrame.h"
#include "sdk/LumoSDK.h"
#include "sdk/device/ExFwHeader.h"
#include "sdk/device/LumoDev.h"

using lumo::frame::I;
using lumo::frame::withDevice;

// Holds for every later detection, with or without cameras registered.
TAVIX_API int32_t TAVIX_SetRomProbe(int32_t probe) {
    CLumoCtrl::Instance().m_bRomProbe = probe != 0;
    return 1;
}

TAVIX_API int32_t TAVIX_GetHeaderRomSize(const uint8_t* header24, uint32_t* romSize) {
    if (header24 == nullptr || romSize == nullptr) return 0;
    ExFwHeader hdr;
    for (std::size_t i = 0; i < ExFwHeader::kSize; ++i) hdr.bytes[i] = header24[i];
    *romSize = hdr.NamedRomSize();
    return 1;
}

TAVIX_API int32_t TAVIX_GetDevHeaderRomSize(uint32_t* romSize, uint8_t index) {
    return withDevice<I>(index, [&](CLumoDev& dev) {
        if (romSize == nullptr) return 0;
        *romSize = dev.m_dwHeaderRomSize;
        return 1;
    });
}
