// lumoctl on an emulated line: the program as scripts run it, output and exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/LumoctlRunner.h"

namespace {

class LumoctlRun : public lumo::testsupport::LumoctlRunner {
protected:
    void SetUp() override {
        makeLine("lumoctl-",
                 "[line]\nromdir = roms\n"
                 "[camera 1]\nchip = QT7421\nrom = spi:WINBOND W25X10CL\n"
                 "[camera 2]\nchip = other\n"
                 "[camera 3]\nchip = QT7421\nrom = eeprom:4096\n");
    }
};

TEST_F(LumoctlRun, ListsOurCamerasOnly) {
    std::string out;
    ASSERT_EQ(run("--json list", &out), 0) << err();
    EXPECT_EQ(out.rfind("{\"cameras\":[", 0), 0u) << out;
    EXPECT_NE(out.find("\"index\":1"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"index\":2"), std::string::npos) << "another vendor's camera was listed: " << out;
    EXPECT_NE(out.find("\"vidPid\":\"2E1A:7421\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"romSize\":4096"), std::string::npos) << out;
    EXPECT_NE(out.find("\"notAdmitted\":[]}"), std::string::npos) << "another vendor's camera was listed: " << out;
}

// Where the cameras sit: a column each for the port and the serial number (keys after the
// older ones in --json), and the camera of ours that failed its identification listed with its
// port, serial number and reason (a separate array in --json); UTF-8 passes through.
TEST_F(LumoctlRun, ListsWhereCamerasSitAndThoseNotAdmitted) {
    makeLine("lumoctl-",
             "[line]\nromdir = roms\n"
             "[camera 1]\nchip = QT7421\nrom = spi:WINBOND W25X10CL\nport = 1-1.3\nserial = ABC123\n"
             "[camera 2]\nchip = QT7421\nport = 1-2\nserial = \xC3\x84"
             "7\nfail_request = 1\n"
             "[camera 3]\nchip = other\n"
             "[camera 4]\nchip = QT7421\nrom = eeprom:4096\n");
    struct Case {
        const char* args;
        std::vector<std::string> wanted;
    };
    const Case cases[] = {
        {"list",
         {"0  2E1A:7421  bcd 0100  QT7421 \"ED\"  fw 0102  setfile SF01.00.02  rom spi-flash 65536 bytes  port 1-1.3  "
          "serial ABC123\n",
          "\n1  2E1A:7421 ", "  rom eeprom 4096 bytes  port 1-4  serial -\n",  // the line's default port
          "\n-  port 1-2  serial \xC3\x84"
          "7  not admitted: identification failed\n"}},
        {"--json list",
         {"{\"cameras\":[{\"index\":0,",
          "\"romType\":\"spi-flash\",\"romSize\":65536,\"port\":\"1-1.3\",\"serial\":\"ABC123\",\"headerRomSize\":0}",
          "\"romType\":\"eeprom\",\"romSize\":4096,\"port\":\"1-4\",\"serial\":\"\",\"headerRomSize\":0}],",
          "\"notAdmitted\":[{\"port\":\"1-2\",\"serial\":\"\xC3\x84"
          "7\",\"reason\":\"identification failed\"}]}\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        ASSERT_EQ(run(c.args, &out), 0) << err();
        for (const std::string& part : c.wanted)
            EXPECT_NE(out.find(part), std::string::npos) << part << "\nin\n" << out;
        EXPECT_EQ(out.find("index\":2"), std::string::npos) << out;
        // camera 3, at its default port 1-3, never answered the vendor unit: another vendor's
        EXPECT_EQ(out.find("port 1-3"), std::string::npos) << out;
        EXPECT_EQ(out.find("\"1-3\""), std::string::npos) << out;
    }
}

// A 2 KB EEPROM whose firmware header names a 64 KB flash: believed by default, found out with
// --probe, which lists the header's size beside the part's.
TEST_F(LumoctlRun, ProbeShowsAHeaderThatDisagreesWithThePart) {
    std::vector<char> lie(2048, '\x11');
    lie[0x40] = 'E';
    lie[0x41] = 'D';
    lie[0x42] = 0;
    lie[0x46] = lie[0x56] = static_cast<char>(0x80);  // 64 KB
    makeLine("lumoctl-", "[line]\nromdir = roms\n[camera 1]\nchip = QT7421\nrom = eeprom:2048\nimage = lie.bin\n");
    std::ofstream(m_dir / "lie.bin", std::ios::binary).write(lie.data(), static_cast<std::streamsize>(lie.size()));
    struct Case {
        const char* args;
        std::vector<std::string> wanted;
        const char* unwanted;
    };
    const Case cases[] = {
        {"list", {"rom spi-flash 65536 bytes  port 1-1  serial -\n"}, "header names"},
        {"--probe list", {"rom eeprom 2048 bytes  port 1-1  serial -  header names 65536 bytes\n"}, nullptr},
        {"--json list", {"\"romSize\":65536,", "\"headerRomSize\":65536}"}, nullptr},
        {"--json --probe list", {"\"romType\":\"eeprom\",\"romSize\":2048,", "\"headerRomSize\":65536}"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        ASSERT_EQ(run(c.args, &out), 0) << err();
        for (const std::string& part : c.wanted)
            EXPECT_NE(out.find(part), std::string::npos) << part << "\nin\n" << out;
        if (c.unwanted) {
            EXPECT_EQ(out.find(c.unwanted), std::string::npos) << out;
        }
    }
    // the probe read the part and wrote nothing
    std::ifstream f(m_dir / "roms" / "camera-1.rom", std::ios::binary);
    std::vector<char> rom((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(rom.size(), lie.size());
    rom.resize(lie.size());  // the flash status byte behind the ROM
    EXPECT_EQ(rom, lie);
}

TEST_F(LumoctlRun, RomWriteThenReadGivesTheFileBack) {
    std::vector<char> bytes(0x1800);
    std::mt19937 rng(3);
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::ofstream(m_dir / "in.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string out;
    ASSERT_EQ(run("rom protect off", &out), 0) << err();
    ASSERT_EQ(run("rom erase chip", &out), 0) << err();
    ASSERT_EQ(run("rom write 0x2000 " + (m_dir / "in.bin").string(), &out), 0) << err();
    EXPECT_NE(err().find("write"), std::string::npos) << "no progress for a long transfer";
    ASSERT_EQ(run("rom read 2000 1800 -o " + (m_dir / "out.bin").string(), &out), 0) << err();
    std::ifstream f(m_dir / "out.bin", std::ios::binary);
    const std::vector<char> back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, bytes);
    ASSERT_EQ(run("rom protect on", &out), 0) << err();
}

// The write reads its bytes back. A protected flash answers every write request and keeps
// its bytes as they were: only the read-back tells, with the first address that differs.
TEST_F(LumoctlRun, RomWriteFailsWhenTheBytesDoNotLand) {
    makeLine("lumoctl-", "[line]\nromdir = roms\n[camera 1]\nchip = QT7421\n");
    std::vector<char> bytes(0x1800, '\x3C');
    std::ofstream(m_dir / "in.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string write = "rom write 0x2000 " + (m_dir / "in.bin").string();
    std::string out;
    ASSERT_EQ(run("rom protect off", &out), 0) << err();
    ASSERT_EQ(run("rom erase chip", &out), 0) << err();
    ASSERT_EQ(run("rom protect on", &out), 0) << err();
    EXPECT_NE(run(write, &out), 0) << out;
    EXPECT_NE(err().find("rom verify failed at 0x2000"), std::string::npos) << err();
    EXPECT_EQ(out.find("ok"), std::string::npos) << out;
    // Without the read-back the same write passes: the requests themselves all succeed.
    EXPECT_EQ(run(write + " --no-verify", &out), 0) << err();

    // Once writable the bytes land and the read-back agrees.
    ASSERT_EQ(run("rom protect off", &out), 0) << err();
    EXPECT_EQ(run(write, &out), 0) << err();
    EXPECT_NE(err().find("verify"), std::string::npos) << "no progress for the read-back";
}

// Every lumoctl run detects the ROM afresh, and detection protects it again: an EEPROM's
// protection is a pin the controller drives, so "rom protect off" in an earlier run does not
// reach the write. --unprotect lifts it within the command and restores it at its end (the
// flash keeps its protection bits between runs, so a later plain write shows the restore).
TEST_F(LumoctlRun, UnprotectLiftsTheProtectionForOneCommand) {
    std::ofstream(m_dir / "in.bin", std::ios::binary) << std::string(0x300, '\x5A');
    std::ofstream(m_dir / "other.bin", std::ios::binary) << std::string(0x100, '\x11');
    const std::string in = (m_dir / "in.bin").string(), other = (m_dir / "other.bin").string();
    std::string out;
    struct Case {
        const char* command;
        bool ok;
        const char* errText;
    };
    const Case cases[] = {
        // The EEPROM camera (index 1): what an earlier run lifted does not carry over.
        {"--index 1 rom protect off", true, ""},
        {"--index 1 rom write 0x100 {in}", false, "rom verify failed at 0x0100"},
        {"--index 1 rom write 0x100 {in} --unprotect", true, ""},
        // The flash camera: erase and write each lift and restore the protection.
        {"rom erase chip --unprotect", true, ""},
        {"rom write 0x2000 {in} --unprotect", true, ""},
        {"rom write 0x3000 {other}", false, "rom verify failed at 0x3000"},
    };
    for (const auto& c : cases) {
        std::string command = c.command;
        if (const auto at = command.find("{in}"); at != std::string::npos) command.replace(at, 4, in);
        if (const auto at = command.find("{other}"); at != std::string::npos) command.replace(at, 7, other);
        EXPECT_EQ(run(command, &out) == 0, c.ok) << c.command << "\n" << err();
        EXPECT_NE(err().find(c.errText), std::string::npos) << c.command << "\n" << err();
    }
    for (const char* index : {"0 rom read 2000 300", "1 rom read 100 300"}) {
        ASSERT_EQ(run(std::string("--index ") + index + " -o " + (m_dir / "back.bin").string(), &out), 0) << err();
        std::ifstream f(m_dir / "back.bin", std::ios::binary);
        const std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(back, std::string(0x300, '\x5A')) << index;
    }
}

// A camera whose ROM could not be detected is not written.
TEST_F(LumoctlRun, RomWriteRefusesACameraWhoseRomWasNotDetected) {
    makeLine("lumoctl-", "[camera 1]\nchip = QT7421\nfail_selector = 0x03\n");
    std::ofstream(m_dir / "in.bin", std::ios::binary) << "abcdefgh";
    std::string out;
    EXPECT_NE(run("rom write 0x2000 " + (m_dir / "in.bin").string(), &out), 0) << out;
    EXPECT_NE(err().find("ROM not detected"), std::string::npos) << err();
}

// Whatever failed on the way, the exit status and the --json result say so: a camera whose ROM
// detection failed (request 17 is in it) is not read, and no other command runs on it.
TEST_F(LumoctlRun, AnythingThatFailedFailsTheCommand) {
    const std::string romNotDetected = "[camera 1]\nchip = QT7421\nfail_request = 17\n";
    struct Case {
        const std::string& line;
        std::string args;
        const char* inErr;
        std::vector<std::string> inOut;
    };
    const Case cases[] = {
        {romNotDetected, "rom read 0 4", "lumoctl: ROM not detected\n", {}},
        {romNotDetected, "rom read 0 4 -o {dir}/back.bin", "ROM not detected", {}},
        {romNotDetected, "--json rom read 0 4", "ROM not detected", {"{\"error\":\"ROM not detected\"}\n"}},
        {romNotDetected, "rom erase chip", "ROM not detected", {}},
        {romNotDetected, "rom erase sector 1", "ROM not detected", {}},
        {romNotDetected, "rom protect off", "ROM not detected", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        makeLine("lumoctl-", c.line);
        std::string args = c.args;
        if (const auto at = args.find("{dir}"); at != std::string::npos) args.replace(at, 5, m_dir.string());
        std::string out;
        EXPECT_EQ(run(args, &out), 1) << out;
        EXPECT_NE(err().find(c.inErr), std::string::npos) << err();
        EXPECT_EQ(out.find(": ok"), std::string::npos) << out;
        EXPECT_EQ(out.find("\":\"ok\""), std::string::npos) << out;
        if (c.inOut.empty()) {
            EXPECT_EQ(out, "");
        }
        for (const std::string& part : c.inOut) EXPECT_NE(out.find(part), std::string::npos) << part << "\nin\n" << out;
        EXPECT_FALSE(std::filesystem::exists(m_dir / "back.bin"));
        std::filesystem::remove(m_dir / "back.bin");
    }
}

// A camera whose parameter query fails (request 11 on the second of three) keeps no other from
// the line: it is listed as not admitted at its port, the others are registered and driven.
TEST_F(LumoctlRun, ACameraThatFailsDuringEnumerationKeepsNoOtherOut) {
    makeLine("lumoctl-",
             "[camera 1]\nchip = QT7421\n[camera 2]\nchip = QT7421\nfail_request = 11\n[camera 3]\n"
             "chip = QT7421\n");
    std::string out;
    EXPECT_EQ(run("list", &out), 0) << err();
    for (const char* part : {"0  2E1A:7421 ", "port 1-1", "1  2E1A:7421 ", "port 1-3",
                             "-  port 1-2  serial -  not admitted: parameter query failed\n"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\nin\n" << out;
    EXPECT_EQ(run("--index 1 reg read 0 4", &out), 0) << err();
}

TEST_F(LumoctlRun, FailuresGiveAReasonAndNonZeroStatus) {
    std::string out;
    EXPECT_NE(run("--index 5 reg read 0 4", &out), 0);
    EXPECT_NE(err().find("no camera at index 5"), std::string::npos) << err();
    EXPECT_NE(run("reg read xyz 4", &out), 0);
    EXPECT_NE(err().find("bad address"), std::string::npos) << err();
    std::ofstream(m_dir / "nine.txt") << "123456789";
    ASSERT_EQ(run("crc " + (m_dir / "nine.txt").string(), &out), 0) << err();
    EXPECT_EQ(out, "0xAEE7\n");
}

// Texts from a camera or the command line that JSON cannot carry as they are still give one
// valid JSON line: bytes that are not UTF-8 (a serial number, a file name) become U+FFFD, a
// setfile text's bytes are characters of their own (0xE9 is "é"), quotes, backslashes and
// control characters are escaped.
TEST_F(LumoctlRun, OddTextsStillGiveValidJson) {
    makeLine("lumoctl-",
             "[line]\n[camera 1]\nchip = QT7421\nserial = A\xFF"
             "B\nsetfile = SF\xE9\x01\"\\\n");
    struct Case {
        std::string args;
        int status;
        const char* pointer;
        std::string value;
    };
    const Case cases[] = {
        {"--json list", 0, "/cameras/0/serial",
         "A\xEF\xBF\xBD"
         "B"},
        {"--json list", 0, "/cameras/0/setfileVersion", "SF\xC3\xA9\x01\"\\"},
        {"--json crc '" + m_dir.string() + "/\xFF.bin'", 1, "/error",
         "cannot open " + m_dir.string() + "/\xEF\xBF\xBD.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(run(c.args, &out), c.status) << err();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "not one line: " << out;
        const auto parsed = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "not valid JSON: " << out;
        EXPECT_EQ(parsed.value(nlohmann::json::json_pointer(c.pointer), std::string()), c.value) << out;
    }
}

}  // namespace
