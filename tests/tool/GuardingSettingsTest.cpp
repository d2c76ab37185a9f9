// The check that each guarding setting is given once: where the profile reader would take one
// line and silently drop another, the check names both.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/TextConv.h"
#include "tool/GuardingSettings.h"

namespace lumo::tool::test {
namespace {

// One profile text and the repeat it should show. The two numbers are 1-based lines. When the key
// is already in the first [SETTING] section, first is its earlier line there. When the key appears
// only after a later [SETTING] header, first is that header's line. With key null, the text must
// give no repeat and the numbers are unused.
struct RepeatCase {
    const char* name;
    std::string text;
    const wchar_t* key;  // null: nothing repeated
    unsigned first = 0, second = 0;
    bool secondSection = false;
};

TEST(GuardingSettings, EveryGuardingKeyGivenAgainIsFoundWithBothLines) {
    // These cases pin the reader's rules as the check must share them. "[ setting ] old" still
    // opens a [SETTING] section, since case and blanks inside the brackets and text after them do
    // not matter. Blanks around a key and "=" and CRLF endings do not matter either. A comment
    // line, a key in another section and a key before any section are never taken.
    const RepeatCase cases[] = {
        {"each once", "[SETTING]\nVerify=1\nExpectedCount=3\nFixture=1-1\n", nullptr},
        {"twice in the section", "[SETTING]\nFixture=1-1,1-2\nReset=0\nFixture=1-1\n", L"Fixture", 2, 4},
        {"case and blanks", "[SETTING]\n  expectedcount = 2\r\nEXPECTEDCOUNT=3\r\n", L"ExpectedCount", 2, 3},
        {"a second section", "[SETTING]\nBinFile=a.bin\n[SETTING]\nExpectedCount=2\n", L"ExpectedCount", 3, 4, true},
        {"in both sections", "[SETTING]\nDevSelect=1\n[Other]\n[ setting ] old\nDevSelect=2\n", L"DevSelect", 2, 5,
         true},
        {"the first of several", "[SETTING]\nRomProbe=0\nVerify=1\nVerify=0\nRomProbe=1\n", L"Verify", 3, 4},
        {"every key of the table", "[SETTING]\nSpecificSector=1\nSpecificSector=1\n", L"SpecificSector", 2, 3},
        {"FlashSectorFeature", "[SETTING]\nFlashSectorFeature=0\n[SETTING]\nFlashSectorFeature=1\n",
         L"FlashSectorFeature", 2, 4, true},
        {"RomProbe", "[SETTING]\nRomProbe=1\nRomProbe=1\n", L"RomProbe", 2, 3},
        // what the reader never takes for a key of [SETTING]
        {"other keys twice", "[SETTING]\nReset=0\nReset=1\nBinFile=a.bin\nBinFile=b.bin\n", nullptr},
        {"other sections", "[SETTING]\nVerify=1\n[Station]\nVerify=0\nExpectedCount=1\n", nullptr},
        {"before any section", "Verify=0\n[SETTING]\nVerify=1\n", nullptr},
        {"comments", "[SETTING]\nFixture=1-1\n;Fixture=1-2\n; Fixture=1-3\n", nullptr},
        {"a key name that only begins alike", "[SETTING]\nVerify=1\nVerifyAll=1\nVerify2=0\n", nullptr},
        {"no file text", "", nullptr},
        // a byte-order mark is no part of the first line
        {"UTF-8 mark", "\xEF\xBB\xBF[SETTING]\nVerify=1\nVerify=0\n", L"Verify", 2, 3},
        {"UTF-16 file",
         std::string("\xFF\xFE[\0S\0E\0T\0T\0I\0N\0G\0]\0\n\0V\0e\0r\0i\0f\0y\0=\0"
                     "1\0\n\0V\0e\0r\0i\0f\0y\0=\0"
                     "0\0\n\0",
                     58),
         L"Verify", 2, 3},
    };
    // Each case runs on its own and is traced by its name, so one failing case still lets the rest
    // report.
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = FindRepeatedGuard(c.text);
        if (!c.key) {
            // gtest evaluates the streamed message only when the expectation fails, that is, when
            // r holds a value. So r is dereferenced only when it is set.
            EXPECT_FALSE(r.has_value()) << lumo::os::toUtf8(r->szKey);
            continue;
        }
        // This is an ASSERT and not an EXPECT, so the dereferences below never run on an empty
        // optional.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->szKey, c.key);
        EXPECT_EQ(r->nFirstLine, c.first);
        EXPECT_EQ(r->nSecondLine, c.second);
        EXPECT_EQ(r->bSecondSection, c.secondSection);
    }
}

// One case per entry of the keys' table, made from the table itself: a key added later is
// covered by itself, and a key dropped from it fails here.
TEST(GuardingSettings, EachKeyOfTheTableGivenAgainIsFound) {
    // The keys come from the table itself. Every key added to it later gets both cases below
    // without changes here.
    std::vector<std::wstring> keys(std::begin(kGuardingKeys), std::end(kGuardingKeys));
    // These names must stay in the table. If one is removed, its find reaches end and this fails.
    for (const char* expected : {"Verify", "ExpectedCount", "DevSelect", "Fixture", "RomProbe", "SpecificSector",
                                 "FlashSectorFeature", "TrustedKeys", "ImageSha256", "Continuous"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), lumo::os::fromUtf8(expected)), keys.end()) << expected;
    for (const std::wstring& key : keys) {
        const std::string k = lumo::os::toUtf8(key);
        for (const bool secondSection : {false, true}) {
            SCOPED_TRACE(k + (secondSection ? " in a second section" : " twice"));
            const auto r = FindRepeatedGuard("[SETTING]\nBinFile=fw.bin\n" + k + "=1\n" +
                                             (secondSection ? "[SETTING]\n" : "") + k + "=2\n");
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->szKey, key);
            EXPECT_EQ(r->nSecondLine, secondSection ? 5u : 4u);
            EXPECT_EQ(r->bSecondSection, secondSection);
        }
    }
}

TEST(GuardingSettings, TheMessageNamesTheKeyAndBothLines) {
    const auto twice = FindRepeatedGuard("[SETTING]\nFixture=1-1,1-2,1-3\nFixture=1-1\n");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(RepeatedSettingText(L"LumoMP.ini", *twice),
              L"LumoMP.ini: Fixture is given twice in [SETTING], line 2 \"Fixture=1-1,1-2,1-3\" and line 3 "
              L"\"Fixture=1-1\": no run until it is mended !");
    const auto again = FindRepeatedGuard("[SETTING]\nBinFile=fw.bin\n\n[SETTING]\nExpectedCount=2\n");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(RepeatedSettingText(L"LumoMP.ini", *again),
              L"LumoMP.ini: ExpectedCount is given in a second [SETTING] section, line 4 \"[SETTING]\" and line 5 "
              L"\"ExpectedCount=2\": no run until it is mended !");
    // a long line is shown by its start
    const auto longLine = FindRepeatedGuard("[SETTING]\nFixture=1\nFixture=" + std::string(100, '2') + "\n");
    ASSERT_TRUE(longLine.has_value());
    const std::wstring text = RepeatedSettingText(L"LumoMP.ini", *longLine);
    EXPECT_NE(text.find(L"\"Fixture=" + std::wstring(52, L'2') + L"...\""), std::wstring::npos)
        << lumo::os::toUtf8(text);
}

}  // namespace
}  // namespace lumo::tool::test
