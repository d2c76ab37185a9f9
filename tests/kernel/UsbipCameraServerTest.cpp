// The server's side of the controller's sysfs files, against a stand-in folder: free
// high-speed ports from "status", "port sockfd devid speed" written to "attach", the port to
// "detach".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/kernel/EmuUnitControls.h"
#include "tests/kernel/UsbipCameraServer.h"

namespace lumo::kerneltest {
namespace {

namespace fs = std::filesystem;

class UsbipCameraServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumo-vhci-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "attach").flush();  // the controller's files exist; we only write them
        std::ofstream(dir / "detach").flush();
        // port 0 taken by someone else; 1 and 2 free; 15 free but SuperSpeed
        writeStatus(
            "hs  0000 006 003 00010002 000003 1-1\nhs  0001 004 000 00000000 000000 0-0\n"
            "hs  0002 004 000 00000000 000000 0-0\nss  0015 004 000 00000000 000000 0-0\n");
        world = std::make_shared<os::emu::EmuWorld>();
        for (const char* name : {"camera a", "camera b", "camera c"}) {
            os::emu::CameraConfig cfg;
            cfg.name = name;
            world->addCamera(cfg);
        }
        server = std::make_unique<CUsbipCameraServer>(world, dir.string());
        std::string error;
        for (const char* name : {"camera a", "camera b", "camera c"})
            ASSERT_TRUE(server->Add(name, false, &error)) << error;
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    void writeStatus(const std::string& text) {
        std::ofstream(dir / "status") << "hub port sta spd dev sockfd local_busid\n" << text;
    }
    std::string read(const char* file) const {
        std::ifstream in(dir / file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // "port sockfd devid speed" without the descriptor number, which varies
    std::string attachWithoutFd() const {
        std::istringstream f(read("attach"));
        std::string port, fd, devid, speed;
        f >> port >> fd >> devid >> speed;
        return port + " " + devid + " " + speed;
    }

    fs::path dir;
    std::shared_ptr<os::emu::EmuWorld> world;
    std::unique_ptr<CUsbipCameraServer> server;
};

TEST_F(UsbipCameraServerTest, AttachesOnFreeHighSpeedPortsAndDetachesByPort) {
    std::string error;
    ASSERT_TRUE(server->Attach("camera a", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "1 65538 3");  // devid: bus 1, device 2 (the first camera); high speed
    ASSERT_TRUE(server->Attach("camera b", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "2 65539 3") << "a port of ours is not free, whatever the status says";
    EXPECT_FALSE(server->Attach("camera c", &error)) << "the SuperSpeed port is no port for a high-speed camera";
    EXPECT_NE(error.find("no free high-speed port"), std::string::npos) << error;

    EXPECT_FALSE(server->Attach("camera a", &error));
    EXPECT_FALSE(server->Attach("camera z", &error));
    ASSERT_TRUE(server->Detach("camera a", &error)) << error;
    EXPECT_EQ(read("detach"), "1");
    EXPECT_FALSE(server->Detach("camera a", &error)) << "detached twice";
    ASSERT_TRUE(server->Attach("camera c", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "1 65540 3") << "the port is used again";
}

TEST_F(UsbipCameraServerTest, WaitsForTheKernelToLetGoOfAPort) {
    // port 1 is free in the controller's status, but the hub (bus 2) still has the device that
    // was on it: a camera attached there would be taken for that one
    fs::create_directories(dir / "usb2" / "2-2");
    std::string error;
    ASSERT_TRUE(server->Attach("camera a", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "2 65538 3");
    fs::remove_all(dir / "usb2" / "2-2");
    ASSERT_TRUE(server->Attach("camera b", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "1 65539 3");
}

TEST_F(UsbipCameraServerTest, RefusesWhatItCannotServe) {
    std::string error;
    EXPECT_FALSE(server->Add("camera z", false, &error));
    EXPECT_FALSE(server->UnplugAfter("camera a", 10, &error)) << "not attached";
    fs::remove(dir / "attach");
    fs::create_directory(dir / "attach");  // a controller file that cannot be written
    EXPECT_FALSE(server->Attach("camera a", &error));
    EXPECT_NE(error.find("attach"), std::string::npos) << error;
}

// The commands of the control FIFO that arm the ROM-write triggers: a camera's next write may
// attach or detach another camera, never itself; the unplug at a write may be armed before the
// camera is attached.
TEST_F(UsbipCameraServerTest, CarriesTheControlCommands) {
    const struct {
        const char* command;
        bool ok;
    } cases[] = {
        {"at-write camera a attach camera b", true},
        {"at-write camera a detach camera c", true},
        {"at-write camera a attach camera a", false},
        {"at-write camera a attach camera z", false},
        {"at-write camera z attach camera a", false},
        {"at-write camera a frob camera b", false},
        {"unplug-at-write 8 camera b", true},
        {"unplug-at-write 0 camera b", false},
        {"unplug-at-write camera b", false},
        {"unplug-after 8 camera b", false},  // not attached
        {"frob camera a", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(server->Carry(c.command, &error), c.ok) << c.command << ": " << error;
        EXPECT_EQ(error.empty(), c.ok) << c.command;
    }
    std::string error;
    ASSERT_TRUE(server->Carry("attach camera a", &error)) << error;
    EXPECT_EQ(attachWithoutFd(), "1 65538 3");
    ASSERT_TRUE(server->Carry("detach camera a", &error)) << error;
    EXPECT_EQ(read("detach"), "1");
}

// The test camera with lengths of its own: each declared length is what GET_LEN answers, and a
// set or get of that length reaches the camera behind it at that camera's own length.
TEST(OtherVendorLengths, DeclaredLengthsAreCarriedToTheInnerCamera) {
    struct Recorder final : IUnitControls {
        std::uint16_t length(bool h264, std::uint8_t selector) override {
            if (h264) return selector == 1 ? 4 : 0;
            switch (selector) {
                case 0x06: return 35;
                case 0x16: return 11;
                case 0x0C: return 12;
                default: return 0;
            }
        }
        bool set(bool, std::uint8_t, const std::uint8_t* data, std::uint16_t len) override {
            last.assign(data, data + len);
            return true;
        }
        bool get(bool, std::uint8_t, std::uint8_t* data, std::uint16_t len) override {
            for (std::uint16_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
            return true;
        }
        std::vector<std::uint8_t> last;
    } inner;
    COtherVendorLengths camera(inner);
    EXPECT_EQ(camera.length(false, 0x06), 11);
    EXPECT_EQ(camera.length(false, 0x16), 12);
    EXPECT_EQ(camera.length(false, 0x0C), 8);
    EXPECT_EQ(camera.length(true, 1), 4);       // the H.264 unit as it is
    EXPECT_EQ(camera.length(false, 0x30), 0);   // no control stays no control

    const std::uint8_t header[11] = {0x88, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(camera.set(false, 0x06, header, 11));
    std::vector<std::uint8_t> expected(header, header + 11);
    expected.resize(35, 0);
    EXPECT_EQ(inner.last, expected);  // zero-filled to the inner camera's 35 bytes

    std::uint8_t record[12];
    ASSERT_TRUE(camera.get(false, 0x16, record, 12));
    const std::uint8_t longer[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + 12), std::vector<std::uint8_t>(longer, longer + 12));
    std::uint8_t setfile[8];
    ASSERT_TRUE(camera.get(false, 0x0C, setfile, 8));
    const std::uint8_t shorter[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::vector<std::uint8_t>(setfile, setfile + 8), std::vector<std::uint8_t>(shorter, shorter + 8));
}

}  // namespace
}  // namespace lumo::kerneltest
