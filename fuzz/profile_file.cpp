// Private profile files: the input is the settings file beside LumoMP and the trace's
// TvDbgCfg.ini. Every value is read the way its consumer reads it, then keys are written: each
// must read back, and nothing else the file says may change.
#include <cstdlib>

#include "common/trace/DEduraInternal.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ProfileFile.h"
#include "platform/TextConv.h"

namespace lumo::fuzz::profile_file {

int lumoFuzzOne(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const std::string_view text = in.rest();
    // No per-user registry: only the file decides the trace's switches.
    ::setenv("XDG_CONFIG_HOME", (scratchDir() + "/no-config").c_str(), 1);

    // LumoMP.ini, section "SETTING", as the window reads it.
    const std::wstring ini = lumo::os::fromUtf8(writeScratchFile("LumoMP.ini", text));
    const std::wstring bin = lumo::os::GetPrivateProfileStringW(L"SETTING", L"BinFile", L"0", ini, 260);
    LUMO_FUZZ_CHECK(bin.size() < 260);
    for (const wchar_t* key : {L"Reset", L"FlashSectorFeature", L"DevSelect", L"SpecificSector"})
        (void)lumo::os::GetPrivateProfileIntW(L"SETTING", key, 0, ini);

    // TvDbgCfg.ini, section "OUTPUT", through the trace's own start-up.
    writeScratchFile("TvDbgCfg.ini", text);
    lumo::trace::initializeIn(scratchDir() + "/", L"TvDbgCfg.ini");
    lumo::trace::reset();

    // Keys written into the file read back as written, and every other key reads as before:
    // the writer and the reader agree about the file.
    struct Key {
        const wchar_t* section;
        const wchar_t* name;
    };
    static constexpr Key kKeys[] = {
        {L"SETTING", L"BinFile"},   {L"SETTING", L"Reset"}, {L"SETTING", L"FlashSectorFeature"},
        {L"SETTING", L"DevSelect"}, {L"OUTPUT", L"FILE"},   {L"OUTPUT", L"VIEW"},
        {L"FIXTURE", L"Port1"}};
    const auto readOthers = [&](const Key& written) {
        std::wstring all;
        for (const Key& k : kKeys)
            if (&k != &written) all += lumo::os::GetPrivateProfileStringW(k.section, k.name, L"-", ini, 4096) + L'\n';
        return all;
    };
    const auto writeAndCheck = [&](const Key& k, const std::wstring& value) {
        const std::wstring before = readOthers(k);
        LUMO_FUZZ_CHECK(lumo::os::WritePrivateProfileStringW(k.section, k.name, value, ini));
        LUMO_FUZZ_CHECK(lumo::os::GetPrivateProfileStringW(k.section, k.name, L"-", ini, 260) == value);
        LUMO_FUZZ_CHECK(readOthers(k) == before);
    };
    writeAndCheck(kKeys[0], L"fw.bin");
    writeAndCheck(kKeys[6], L"1-2.3");
    return 0;
}

}  // namespace lumo::fuzz::profile_file

LUMO_FUZZ_TARGET(profile_file)
