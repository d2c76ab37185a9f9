#pragma once
// The settings that guard the verdict, listed once, and the check that each is given once.
//
// The profile reader takes the first key of the first [SETTING] section and ignores the rest
// without a word. For most keys that is the reading stations rely on; for a key that guards
// the verdict it means a guard the file names is never read ("ExpectedCount=2" in a second
// section, a later "Fixture=1-1" that the operator believes in). Such a file refuses every run.
#include <optional>
#include <string>
#include <string_view>

namespace lumo::tool {

// Every key of [SETTING] that guards the verdict. A new setting that guards a run (or narrows
// what it writes) is added here and nowhere else: this table is the one list the check reads.
inline constexpr const wchar_t* kGuardingKeys[] = {
    L"Verify", L"ExpectedCount", L"DevSelect", L"Fixture", L"RomProbe", L"SpecificSector", L"FlashSectorFeature",
    L"TrustedKeys", L"ImageSha256", L"Continuous",
};

// A guarding key given again. The first line is the one the reader takes (or, when the first
// [SETTING] section does not hold the key, the header of the section that does); the second is
// where it is given again. Lines count from 1; their texts are as written, blanks dropped.
struct MP_REPEATED_SETTING {
    std::wstring szKey;  // as the table names it
    unsigned nFirstLine = 0;
    std::wstring szFirstText;
    unsigned nSecondLine = 0;
    std::wstring szSecondText;
    bool bSecondSection = false;  // the second line is in a second [SETTING] section
};

// The first guarding key given again in the settings text (UTF-8, or UTF-16 with its
// byte-order mark), in the order of the file.
std::optional<MP_REPEATED_SETTING> FindRepeatedGuard(std::string_view fileText);

// The same for a settings file; none when the file cannot be read (its keys then read as
// missing anyway).
std::optional<MP_REPEATED_SETTING> FindRepeatedGuardInFile(const std::wstring& path);

// What the operator is told: the file, the key and both lines.
std::wstring RepeatedSettingText(const std::wstring& fileName, const MP_REPEATED_SETTING& repeated);

}  // namespace lumo::tool
