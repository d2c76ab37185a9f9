// The server's side of the controller's sysfs files, against a stand-in folder: free
// high-speed ports from "status", "port sockfd devid speed" written to "attach", the port to
// "detach".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST_F(UsbipCameraServerTest, RefusesWhatItCannotServe) {
    std::string error;
    EXPECT_FALSE(server->Add("camera z", false, &error));
    EXPECT_FALSE(server->UnplugAfter("camera a", 10, &error)) << "not attached";
    fs::remove(dir / "attach");
    fs::create_directory(dir / "attach");  // a controller file that cannot be written
    EXPECT_FALSE(server->Attach("camera a", &error));
    EXPECT_NE(error.find("attach"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumo::kerneltest
