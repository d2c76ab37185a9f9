// The shared library shows exactly the 58 TAVIX_ functions of the original interface, the OSD
// and H.264 rows included, the additions (where the cameras sit, the ROM a header names); nothing else.
#include <dlfcn.h>
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The test compares exact strings, so each name here must match the library's symbol byte for
// byte.
const char* const kNames[] = {
    "TAVIX_LoadBinFile",
    "TAVIX_LoadBinFileFromPath",
    "TAVIX_CRC16Calculate",
    "TAVIX_EnumDevs",
    "TAVIX_FreeDevs",
    "TAVIX_QueryExtRom",
    "TAVIX_DeviceChangeRegister",
    "TAVIX_DeviceChangeUnregister",
    "TAVIX_DevsDelByPath",
    "TAVIX_DevsDelByIndex",
    "TAVIX_ExtRomRead",
    "TAVIX_ExtRomWrite",
    "TAVIX_RegWrite",
    "TAVIX_RegRead",
    "TAVIX_SensorRegRead",
    "TAVIX_SensorRegWrite",
    "TAVIX_McuDataRead",
    "TAVIX_McuDataWrite",
    "TAVIX_McuCodeRead",
    "TAVIX_ExtRomWriteEnable",
    "TAVIX_EraseAll",
    "TAVIX_SpiCmdSectorEraseById",
    "TAVIX_SpiCmdSectorEraseByAddr",
    "TAVIX_SpiCmdBlockEraseById",
    "TAVIX_SpiCmdBlockEraseByAddr",
    "TAVIX_DeviceReset",
    "TAVIX_SpiWaitBusReady",
    "TAVIX_OsdEnableSet",
    "TAVIX_OsdEnableGet",
    "TAVIX_OsdReset",
    "TAVIX_OsdTimeSyncSet",
    "TAVIX_OsdTimeSyncGet",
    "TAVIX_OsdStringSet",
    "TAVIX_OsdStringGet",
    "TAVIX_OsdWindowSet",
    "TAVIX_OsdWindowGet",
    "TAVIX_OsdHdrWrtie",
    "TAVIX_OsdColorSet",
    "TAVIX_OsdColorGet",
    "TAVIX_H264RateCtrlModeGet",
    "TAVIX_H264RateCtrlModeSet",
    "TAVIX_H264BitRateTargetGet",
    "TAVIX_H264BitRateTargetSet",
    "TAVIX_H264QpStepsGet",
    "TAVIX_H264QpStepsSet",
    "TAVIX_H264NextFrameTypeSet",
    "TAVIX_H264Reset",
    "TAVIX_GetPropPageCurVal",
    "TAVIX_GetModuleInfo",
    "TAVIX_GetBackendInfo",
    "TAVIX_GetFlashSize",
    "TAVIX_GetPidVid",
    "TAVIX_GetBcdDevice",
    "TAVIX_GetBinFileSize",
    "TAVIX_GetDevCount",
    "TAVIX_GetProductVersion",
    "TAVIX_GetXuCtrlVer",
    "TAVIX_GetH264CtrlVer",
};

// Beyond the original interface.
const char* const kAdditions[] = {
    "TAVIX_GetDevPort",        "TAVIX_GetDevSerial",       "TAVIX_GetNotAdmittedCount", "TAVIX_GetNotAdmitted",
    "TAVIX_GetPlaceOfPath",    "TAVIX_GetHeaderRomSize",   "TAVIX_SetRomProbe",         "TAVIX_GetDevHeaderRomSize",
    "TAVIX_GetDevInUse",       "TAVIX_GetBinSha256",       "TAVIX_VerifyBinSignature",  "TAVIX_SetKeepDevIndices",
    "TAVIX_QueryDevExtRom",    "TAVIX_GetDevKey",          "TAVIX_GetDevIndexOfPath",   "TAVIX_GetBinLength",
    "TAVIX_AdmitDevOfPath",    "TAVIX_GetNotAdmittedPath",
};

// Names of the defined global symbols of the dynamic symbol table of a 64-bit ELF file.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    // Reads the whole file into memory. An unreadable path gives an empty vector and therefore an
    // empty set, which fails the test's comparison rather than crashing.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> f((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> out;
    // The file is too short to hold an ELF header.
    if (f.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    // Only 64-bit ELF files are parsed; any other file yields no names.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    // Returns section header i, or an all-zero header when it would lie past the file's end. An
    // all-zero header's type, SHT_NULL, matches no symbol table.
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        const std::size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof sh <= f.size()) std::memcpy(&sh, f.data() + at, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        // Only the dynamic symbol table, which the dynamic loader resolves against, lists what the
        // library exports. A table whose entry size does not match Elf64_Sym is skipped.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
        // The symbol table's sh_link names the section holding its string table.
        const Elf64_Shdr str = section(sh.sh_link);
        // Each entry must fit both within the section's size and within the file.
        for (std::size_t off = sh.sh_offset;
             off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size && off + sizeof(Elf64_Sym) <= f.size();
             off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, f.data() + off, sizeof sym);
            // Undefined entries are imports and local entries are not visible, so only global and
            // weak definitions count.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
            // A name offset past the end of the file is skipped.
            if (str.sh_offset + sym.st_name >= f.size()) continue;
            const char* name = f.data() + str.sh_offset + sym.st_name;
            // strnlen stops at the end of the file, so an unterminated last name cannot be read
            // past the buffer.
            out.insert(std::string(name, strnlen(name, f.size() - (str.sh_offset + sym.st_name))));
        }
    }
    return out;
}

TEST(ExportTable, TheFiftyEightNamesAndTheAdditionsOnly) {
    std::set<std::string> want(std::begin(kNames), std::end(kNames));
    // A duplicate in kNames would shrink the set below 58 and stop the test here.
    ASSERT_EQ(want.size(), 58u);
    want.insert(std::begin(kAdditions), std::end(kAdditions));
    // The same check catches an addition that repeats an original name.
    ASSERT_EQ(want.size(), 58u + std::size(kAdditions));
    // Set equality fails on an extra export just as on a missing one.
    EXPECT_EQ(definedDynamicSymbols(LUMO_SDK_LIBRARY_PATH), want);

    // RTLD_NOW binds every reference at load, so a library with an unresolved dependency fails
    // here.
    void* lib = dlopen(LUMO_SDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Each name must also resolve through the loader, not only appear in the table.
    for (const auto& name : want) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

}  // namespace
