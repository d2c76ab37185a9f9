#pragma once
// Shared pieces of the tool's tests: a folder with the program's settings file, the window on
// a recording dialog layer, and a run that waits for its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/TextConv.h"
#include "tests/tool/RecordingDialogLayer.h"
#include "tool/LumoMPDlg.h"

namespace lumo::tool::test {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder of its own under the system's temporary folder, named with a letter
        // beyond ASCII as a station's folder may be.
        std::random_device random;
        // In memory where the system has it: the station's history syncs each commit, and a
        // disk's sync is real time that the virtual clock's other threads would race ahead in.
        const auto base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path();
        do {
            const std::string n = std::to_string(random());
            m_dir = base / (u8"lumomp-test-\u00e9-" + std::u8string(n.begin(), n.end()));
        } while (!std::filesystem::create_directory(m_dir));
    }
    void TearDown() override {
        closeWindow();
        std::filesystem::remove_all(m_dir);
    }

    void writeIni(const std::string& body) { std::ofstream(m_dir / "LumoMP.ini") << body; }
    std::wstring programPath() const { return wide(m_dir / "LumoMP"); }
    // A path as the program's own text types hold it (UTF-8, or wide characters), on every system.
    static std::string utf8(const std::filesystem::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }
    static std::wstring wide(const std::filesystem::path& p) { return lumo::os::fromUtf8(utf8(p)); }

    void openWindow() {
        layer = std::make_unique<RecordingDialogLayer>(programPath());
        dlg = std::make_unique<CLumoMPDlg>(*layer);
        dlg->SetRunEndedHandler([this](const MP_RUN_SUMMARY& s) { summary = s; });
        dlg->OnInitDialog();
    }
    void closeWindow() {
        dlg.reset();
        layer.reset();
    }

    // Clicks "Upgrade FW" and serves the window until the run (workers, resets) has ended.
    MP_RUN_SUMMARY runUpgrade() {
        summary.reset();
        dlg->OnBnClickedButtonUpgradeFwMp();
        dlg->WaitForRunEnd();
        layer->Pump();
        EXPECT_TRUE(summary.has_value());
        return summary.value_or(MP_RUN_SUMMARY{});
    }

    std::wstring text(int id) { return layer->texts[id]; }

    std::filesystem::path m_dir;
    std::unique_ptr<RecordingDialogLayer> layer;
    std::unique_ptr<CLumoMPDlg> dlg;
    std::optional<MP_RUN_SUMMARY> summary;
};

// An image with the chip signature at 0x40, a header that names a ROM of romBytes (bytes 6 and
// 22, so whatever the header's text) and a pattern that never holds 0xFF.
inline std::vector<std::uint8_t> makeImage(std::size_t size, const char* sig = "TV", std::uint32_t romBytes = 65536) {
    std::vector<std::uint8_t> img(size);
    for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>((i * 7 + 1) % 251);
    if (size > 0x41) {
        img[0x40] = static_cast<std::uint8_t>(sig[0]);
        img[0x41] = static_cast<std::uint8_t>(sig[1]);
    }
    if (size > 0x56) img[0x46] = img[0x56] = static_cast<std::uint8_t>(romBytes / 512);
    return img;
}

}  // namespace lumo::tool::test
