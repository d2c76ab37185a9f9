/*
 * Extends the window fixture with an emulated device world on a virtual clock, so the tool's tests
 * drive the real window logic against emulated cameras. SetUp installs the clock before making and
 * installing the world. TearDown runs the base teardown first, which destroys the dialog and its
 * layer while the world is still installed, then removes the world and the clock in reverse order
 * of setup. The helpers build camera configurations, write a firmware image with the settings that
 * name it, and let queued notices reach the window.
 */
#pragma once
// The window logic on the library and an emulated world of its own, on a virtual clock.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/emu/EmuWorld.h"
#include "platform/emu/VirtualClock.h"
#include "tests/tool/ToolTestSupport.h"

namespace lumo::tool::test {

using lumo::os::emu::CameraConfig;
using lumo::os::emu::EmuWorld;
using lumo::os::emu::RomKind;

class ToolEmu : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The returned clock is kept for the test, and it is installed before the world is
        // created, so the world starts on virtual time.
        m_clock = lumo::os::emu::VirtualClock::install();
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
    }
    void TearDown() override {
        // The base teardown closes the window first, so the dialog is gone before the world it
        // talks to is uninstalled.
        WindowFixture::TearDown();
        lumo::os::installDeviceWorld(nullptr);
        m_world.reset();
        lumo::os::installClock(nullptr);
    }
    // Uses the name as both the camera's name and its instance, and leaves every other field at
    // its default.
    static CameraConfig spi(const std::string& name) {
        CameraConfig c;
        c.name = name;
        c.instance = name;
        return c;
    }
    // Builds on the plain configuration and changes only the ROM kind and its size in bytes.
    static CameraConfig eeprom(const std::string& name, std::uint32_t bytes) {
        CameraConfig c = spi(name);
        c.rom = RomKind::Eeprom;
        c.eepromBytes = bytes;
        return c;
    }
    // The image goes into the test folder as fw.bin, and the settings file names it under
    // [SETTING]; extra is appended after the BinFile line, so any keys it holds fall in that same
    // section.
    void writeImage(const std::vector<std::uint8_t>& img, const std::string& extra = "") {
        std::ofstream(m_dir / "fw.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
        writeIni("[SETTING]\nBinFile=fw.bin\n" + extra);
    }
    // Lets the world deliver its notices, then serves them on the window thread.
    void settle() {
        m_world->settle();
        // Pump is called until it returns false, so notices queued while earlier ones were served
        // are handled too.
        while (layer->Pump()) {
        }
    }

    std::shared_ptr<lumo::os::emu::VirtualClock> m_clock;
    std::shared_ptr<EmuWorld> m_world;
};

}  // namespace lumo::tool::test
