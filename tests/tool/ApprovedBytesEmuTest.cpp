// Only approved bytes reach a camera, whatever the file system does meanwhile: the image is read
// once and everything comes from that read; settings that cannot be read whole refuse; special
// files in the image's or signature's place are refused at once; a repeated guarding key is named
// before anything is said of the image. Every refusal leaves every ROM byte for byte as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "common/digest/Sha256.h"
#include "sdk/image/BinFile.h"
#include "tests/support/MinisignSigner.h"
#include "tests/tool/ToolEmuFixture.h"
#include "tool/ControlIds.h"
#include "tool/GuardingSettings.h"

namespace lumo::tool::test {
namespace {

using lumo::test::MinisignSigner;
namespace fs = std::filesystem;

// What happens to the image file at the moment the library opens it (the lock is taken right after
// the open, on the opener's own thread): a tampering user who waits for the open, made exact.
std::function<void()> g_atOpen;
int tamperingLock(int fd, int operation) {
    if (g_atOpen) {
        auto once = std::move(g_atOpen);
        g_atOpen = nullptr;
        once();
    }
    return ::flock(fd, operation);
}

class ApprovedBytes : public ToolEmu {
protected:
    void TearDown() override {
        CBinFile::SetLockFunction(nullptr);
        g_atOpen = nullptr;
        ToolEmu::TearDown();
    }
    void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    std::string boxes() const {
        std::string all;
        for (const auto& b : layer->boxes) all += lumo::os::toUtf8(b.text) + "\n";
        return all;
    }
    CameraConfig spiAt(const std::string& name, const std::string& port) {
        CameraConfig c = spi(name);
        c.port = port;
        c.serial = name;
        return c;
    }
    static bool blank(const std::vector<std::uint8_t>& rom) {
        return std::all_of(rom.begin(), rom.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    // Starts the line (Continuous=1 in the settings) and serves the window; true when it runs.
    bool startLine() {
        dlg->OnBnClickedButtonUpgradeFwMp();
        return dlg->Line() != nullptr && dlg->Line()->Running();
    }
    void serveLine() {
        for (int i = 0; i < 1000; ++i) {
            settle();
            layer->ServeCallsUntil([this] { return !dlg->Line() || !dlg->Line()->Writing(); });
            const bool served = layer->Pump();
            m_world->settle();
            if (!served && !layer->Pump() && (!dlg->Line() || !dlg->Line()->Writing())) return;
        }
    }
};

// A signed image A; on disk, A and 48 KB that nobody signed, replaced by A (or cut to A's length)
// the moment the program opens it. What is checked is what was read, and what was read is what
// would be written: the 64 KB read is refused, or A alone is approved and written.
TEST_F(ApprovedBytes, TheImageIsReadOnceWhateverTheFileBecomesAtItsOpen) {
    const MinisignSigner key(7);
    const auto a = makeImage(16384, "ED");
    auto aPlusTail = a;
    for (std::size_t i = 0; i < 48 * 1024; ++i) aPlusTail.push_back(static_cast<std::uint8_t>(0x5A ^ (i % 200)));
    struct Case {
        const char* name;
        bool line;     // a continuous line started on an empty fixture; else a click with a camera
        bool replace;  // replaced by another file (a rename); else cut in place to A's length
        bool approved;
    };
    const Case cases[] = {
        {"line, replaced at the open", true, true, false},
        {"line, cut at the open", true, false, true},
        {"batch, replaced at the open", false, true, false},
        {"batch, cut at the open", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        if (!c.line) m_world->addCamera(spiAt("cam0", "1-1"));
        write(m_dir / "fw.bin", aPlusTail);
        writeText(m_dir / "fw.bin.minisig", key.Sign(a, "release A"));
        writeIni("[SETTING]\nBinFile=fw.bin\nTrustedKeys=" + key.PublicKeyLine() + "\n" +
                 (c.line ? "Continuous=1\n" : ""));
        openWindow();
        const fs::path image = m_dir / "fw.bin";
        const fs::path aside = m_dir / "a.bin";
        write(aside, a);
        const bool replace = c.replace;
        g_atOpen = [image, aside, replace, size = a.size()] {
            if (replace)
                fs::rename(aside, image);
            else
                fs::resize_file(image, size);
        };
        CBinFile::SetLockFunction(&tamperingLock);
        std::size_t cam = 0;
        if (c.line) {
            const bool running = startLine();
            CBinFile::SetLockFunction(nullptr);
            EXPECT_EQ(running, c.approved) << boxes();
            cam = m_world->addCamera(spiAt("cam0", "1-1"));
            if (running) serveLine();
            settle();
        } else {
            const auto s = runUpgrade();
            CBinFile::SetLockFunction(nullptr);
            EXPECT_EQ(s.bSuccess, c.approved) << boxes();
        }
        const auto rom = m_world->camera(cam).rom();
        if (c.approved) {
            // A alone, then the erased flash: never a byte of the tail nobody signed.
            ASSERT_GE(rom.size(), 65536u);
            EXPECT_TRUE(std::equal(a.begin(), a.end(), rom.begin()));
            EXPECT_TRUE(blank({rom.begin() + static_cast<std::ptrdiff_t>(a.size()), rom.end()}));
        } else {
            EXPECT_NE(boxes().find("fw.bin is not approved"), std::string::npos) << boxes();
            EXPECT_TRUE(blank(rom));
        }
        closeWindow();
        fs::remove(m_dir / "LumoMP-results.csv");
        fs::remove(m_dir / "LumoMP-history.sqlite");
    }
}

// A line whose start skipped the approval would write an unsigned image to every camera that
// comes: the line itself is tested here, in every build, not only through a window.
TEST_F(ApprovedBytes, ALineStartsOnlyWithAnApprovedImage) {
    const MinisignSigner key(3), other(4);
    const auto img = makeImage(4096, "ED");
    const std::string sha = lumo::digest::Sha256Text(lumo::digest::Sha256(img.data(), img.size()));
    std::string lastDigitOff = sha;
    lastDigitOff.back() = lastDigitOff.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string settings;
        std::optional<std::string> signature;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"signed", "TrustedKeys=" + key.PublicKeyLine() + "\n", key.Sign(img, "ok"), true},
        {"unsigned", "TrustedKeys=" + key.PublicKeyLine() + "\n", std::nullopt, false},
        {"unknown key", "TrustedKeys=" + key.PublicKeyLine() + "\n", other.Sign(img, "x"), false},
        {"pinned", "ImageSha256=" + sha + "\n", std::nullopt, true},
        {"pinned, last digit off", "ImageSha256=" + lastDigitOff + "\n", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        fs::remove(m_dir / "fw.bin.minisig");
        write(m_dir / "fw.bin", img);
        if (c.signature) writeText(m_dir / "fw.bin.minisig", *c.signature);
        writeIni("[SETTING]\nBinFile=fw.bin\nContinuous=1\n" + c.settings);
        openWindow();
        const bool running = startLine();
        EXPECT_EQ(running, c.starts) << boxes();
        const std::size_t cam = m_world->addCamera(spiAt("cam0", "1-1"));
        if (running) serveLine();
        settle();
        const auto rom = m_world->camera(cam).rom();
        EXPECT_EQ(std::equal(img.begin(), img.end(), rom.begin()), c.starts);
        if (!c.starts) {
            EXPECT_TRUE(blank(rom));
        }
        closeWindow();
    }
}

// A batch click on an image whose pin differs only in its last digit is refused.
TEST_F(ApprovedBytes, ThePinIsComparedOnAllItsDigits) {
    const auto img = makeImage(4096, "ED");
    std::string sha = lumo::digest::Sha256Text(lumo::digest::Sha256(img.data(), img.size()));
    sha.back() = sha.back() == 'f' ? 'e' : 'f';
    m_world->addCamera(spiAt("cam0", "1-1"));
    write(m_dir / "fw.bin", img);
    writeIni("[SETTING]\nBinFile=fw.bin\nImageSha256=" + sha + "\n");
    openWindow();
    EXPECT_TRUE(runUpgrade().bRefused);
    EXPECT_NE(boxes().find("is not the one ImageSha256 approves"), std::string::npos) << boxes();
    EXPECT_TRUE(blank(m_world->camera(0).rom()));
}

// Each guarding key of the table given again (in the section, and in a second [SETTING]) is named
// first, before the image is approved or refused; the table itself lists the cases, so a key
// added to it later is covered by itself.
TEST_F(ApprovedBytes, ARepeatedGuardingKeyIsNamedBeforeTheImage) {
    const MinisignSigner key(5);
    const auto img = makeImage(4096, "ED");
    m_world->addCamera(spiAt("cam0", "1-1"));
    const std::string keys = "TrustedKeys=" + key.PublicKeyLine() + "\n";
    for (const wchar_t* wideKey : kGuardingKeys) {
        const std::string k = lumo::os::toUtf8(wideKey);
        const std::string line = k == "TrustedKeys" ? keys : k + "=0\n";
        for (const bool secondSection : {false, true}) {
            SCOPED_TRACE(k + (secondSection ? " in a second section" : " twice"));
            write(m_dir / "fw.bin", img);  // unsigned: its refusal must not come first
            writeIni("[SETTING]\nBinFile=fw.bin\n" + keys + (k == "TrustedKeys" ? "" : line) +
                     (secondSection ? "[SETTING]\n" : "") + line);
            openWindow();
            if (k == "Continuous") {
                EXPECT_FALSE(startLine());
            } else {
                EXPECT_TRUE(runUpgrade().bRefused);
            }
            ASSERT_FALSE(layer->boxes.empty());
            const std::string first = lumo::os::toUtf8(layer->boxes.front().text);
            EXPECT_EQ(first.rfind("LumoMP.ini: " + k + " is given", 0), 0u) << boxes();
            EXPECT_EQ(boxes().find("not approved"), std::string::npos) << boxes();
            EXPECT_TRUE(blank(m_world->camera(0).rom()));
            closeWindow();
        }
    }
}

// A settings file that is there but cannot be read whole refuses every run and the line's start,
// naming the file and why; its keys never fall back to defaults (approval off, "BinFile=0").
TEST_F(ApprovedBytes, SettingsThatCannotBeReadRefuse) {
    const MinisignSigner key(6);
    const auto img = makeImage(4096, "ED");
    const std::string guarded = "[SETTING]\nBinFile=fw.bin\nTrustedKeys=" + key.PublicKeyLine() + "\n";
    std::string utf16 = "\xFF\xFE";
    for (char ch : guarded) utf16 += std::string{ch, '\0'};
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"over 4 MiB, the keys after the mark",
         [&](const fs::path& p) {
             writeText(p, "[SETTING]\nBinFile=fw.bin\n;" + std::string(4u << 20, 'x') + "\nTrustedKeys=" +
                              key.PublicKeyLine() + "\n");
         },
         "longer than 4 MiB"},
        {"UTF-16", [&](const fs::path& p) { writeText(p, utf16); }, "UTF-16"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(m_dir / "not-mounted" / "LumoMP.ini", p); },
         "a link to a file that is not there"},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p, p); }, "cannot be opened"},
        {"unreadable by its user",
         [&](const fs::path& p) {
             writeText(p, guarded);
             fs::permissions(p, fs::perms::none);
         },
         "cannot be opened"},
    };
    for (const bool line : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (line ? ", line" : ", batch"));
            const fs::path ini = m_dir / "LumoMP.ini";
            fs::remove(ini);
            fs::remove_all(ini);
            c.make(ini);
            if (std::string(c.name) == "unreadable by its user" && ::access(ini.c_str(), R_OK) == 0) {
                // Whoever may read every file (root) cannot play the operator here.
                fs::remove(ini);
                continue;
            }
            m_world = std::make_shared<EmuWorld>();
            lumo::os::installDeviceWorld(m_world);
            m_world->addCamera(spiAt("cam0", "1-1"));
            write(m_dir / "fw.bin", img);  // unsigned
            write(m_dir / "0", img);       // what the default "BinFile=0" would name
            layer = std::make_unique<RecordingDialogLayer>(programPath());
            dlg = std::make_unique<CLumoMPDlg>(*layer);
            dlg->SetRunEndedHandler([this](const MP_RUN_SUMMARY& s) { summary = s; });
            dlg->SetContinuousOption(line);  // as --continuous: the settings cannot say so here
            dlg->OnInitDialog();
            if (line) {
                EXPECT_FALSE(startLine());
            } else {
                EXPECT_TRUE(runUpgrade().bRefused);
            }
            ASSERT_FALSE(layer->boxes.empty());
            const std::string first = lumo::os::toUtf8(layer->boxes.front().text);
            EXPECT_EQ(first.rfind("LumoMP.ini cannot be read: ", 0), 0u) << boxes();
            EXPECT_NE(first.find(c.why), std::string::npos) << boxes();
            EXPECT_TRUE(blank(m_world->camera(0).rom()));
            closeWindow();
            if (!fs::is_symlink(ini)) fs::permissions(ini, fs::perms::owner_all, std::filesystem::perm_options::add);
            fs::remove_all(ini);
        }
    }
}

// "TrustedKeys" of any length is read whole: the listed key at its end is found.
TEST_F(ApprovedBytes, TrustedKeysOfAnyLengthAreReadWhole) {
    const MinisignSigner key(8), other(9);
    const auto img = makeImage(4096, "ED");
    std::string list;
    while (list.size() < 40000) list += other.PublicKeyLine() + ",";
    list += key.PublicKeyLine();
    m_world->addCamera(spiAt("cam0", "1-1"));
    write(m_dir / "fw.bin", img);
    writeText(m_dir / "fw.bin.minisig", key.Sign(img, "long list"));
    writeIni("[SETTING]\nBinFile=fw.bin\nTrustedKeys=" + list + "\n");
    openWindow();
    EXPECT_TRUE(runUpgrade().bSuccess) << boxes();
    EXPECT_TRUE(std::equal(img.begin(), img.end(), m_world->camera(0).rom().begin()));
}

// A FIFO in the signature's place is refused at once: nothing waits for a writer. (A writer that
// waits for a reader is there, so a program that did open the FIFO for reading would get an empty
// file instead of hanging.)
TEST_F(ApprovedBytes, AFifoAsTheSignatureIsRefusedAtOnce) {
    const MinisignSigner key(10);
    const auto img = makeImage(4096, "ED");
    m_world->addCamera(spiAt("cam0", "1-1"));
    write(m_dir / "fw.bin", img);
    const fs::path fifo = m_dir / "fw.bin.minisig";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([fifo] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    writeIni("[SETTING]\nBinFile=fw.bin\nTrustedKeys=" + key.PublicKeyLine() + "\n");
    openWindow();
    EXPECT_TRUE(runUpgrade().bRefused);
    EXPECT_NE(boxes().find("not a regular file"), std::string::npos) << boxes();
    EXPECT_TRUE(blank(m_world->camera(0).rom()));
    // Lets the writer go: a reader that never waits opens the FIFO once more.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (release >= 0) ::close(release);
}

}  // namespace
}  // namespace lumo::tool::test
