// A host program built against the installed SDK (on Linux through pkg-config and through
// find_package; on Windows against the zip's sdk/ folder): it names the library it loaded,
// expects N cameras, and proves a ROM write on camera 0 by reading it back. Exit 0 only when all
// of that held.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <LumoSDK.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "host: %s failed\n", what);
    return 1;
}

// The file of the library that the system loaded for this program.
std::wstring libraryFile() {
#if defined(_WIN32)
    // By name: a function's address here is the import library's stub inside this program.
    const HMODULE module = GetModuleHandleW(L"LumoSDK.dll");
    wchar_t name[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, name, MAX_PATH) == 0) return {};
    return name;
#else
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&TAVIX_EnumDevs), &info) || !info.dli_fname) return {};
    const std::string file = info.dli_fname;
    return std::wstring(file.begin(), file.end());
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned expected = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
    const std::wstring file = libraryFile();
    if (file.empty()) return fail("finding the library's file");
    std::wstring version;
    if (!TAVIX_GetProductVersion(file.c_str(), version)) return fail("TAVIX_GetProductVersion");
    std::printf("library: %ls %ls\n", file.c_str(), version.c_str());

    if (!TAVIX_EnumDevs()) return fail("TAVIX_EnumDevs");
    std::uint8_t count = 0;
    TAVIX_GetDevCount(&count);
    if (count != expected) {
        std::fprintf(stderr, "host: %u cameras, expected %u\n", count, expected);
        return 1;
    }
    TAVIX_QueryExtRom();
    for (std::uint8_t i = 0; i < count; ++i) {
        std::uint8_t signature[4] = {}, part[9] = {};
        std::uint32_t romSize = 0;
        if (!TAVIX_GetBackendInfo(signature, part, i) || !TAVIX_GetFlashSize(&romSize, i))
            return fail("identity");
        std::printf("camera %u: %s, ROM %u bytes\n", i, reinterpret_cast<const char*>(part), romSize);
    }

    std::vector<std::uint8_t> pattern(256), back(256);
    for (std::size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<std::uint8_t>(k * 13 + 5);
    if (!TAVIX_ExtRomWriteEnable(1, 0)) return fail("TAVIX_ExtRomWriteEnable(1)");
    if (!TAVIX_SpiCmdSectorEraseByAddr(0, 0) || !TAVIX_SpiWaitBusReady(3000, 0)) return fail("sector erase");
    if (!TAVIX_ExtRomWrite(0, 256, pattern.data(), 0)) return fail("TAVIX_ExtRomWrite");
    if (!TAVIX_ExtRomRead(0, 256, back.data(), 0)) return fail("TAVIX_ExtRomRead");
    if (!TAVIX_ExtRomWriteEnable(0, 0)) return fail("TAVIX_ExtRomWriteEnable(0)");
    if (back != pattern) return fail("read-back comparison");
    TAVIX_FreeDevs();
    std::printf("host: OK, %u cameras, ROM of camera 0 reads back as written\n", count);
    return 0;
}
