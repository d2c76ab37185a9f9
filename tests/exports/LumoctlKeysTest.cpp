// lumoctl's trusted keys: --trusted-key is a key's text and nothing else, a file of keys is named
// with --trusted-keys-file. A key's base64 text holds '/' often enough; taken as a path first, it
// would let whoever may write the current folder plant a key of their own at that path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/LumoctlRunner.h"
#include "tests/support/MinisignSigner.h"

namespace {

namespace fs = std::filesystem;
using lumo::test::MinisignSigner;

class LumoctlKeys : public lumo::testsupport::LumoctlRunner {
protected:
    void SetUp() override {
        makeLine("lumoctl-keys-", "[line]\nromdir = roms\n[camera 1]\nchip = QT7421\n");
        m_cwd = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(m_cwd);
        LumoctlRunner::TearDown();
    }
    std::vector<char> rom() {
        std::string out;
        EXPECT_EQ(run("rom read 0 1000 -o " + (m_dir / "back.bin").string(), &out), 0) << err();
        std::ifstream f(m_dir / "back.bin", std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    fs::path m_cwd;
};

// The first of the test keys whose text holds a '/'.
MinisignSigner keyWithSlash() {
    for (int seed = 1; seed < 256; ++seed) {
        MinisignSigner k(static_cast<std::uint8_t>(seed));
        if (k.PublicKeyLine().find('/') != std::string::npos && k.PublicKeyLine().find("//") == std::string::npos)
            return k;
    }
    throw std::runtime_error("no key with a '/'");
}

TEST_F(LumoctlKeys, AKeyIsKeyTextNeverAPath) {
    const MinisignSigner trusted = keyWithSlash(), planted(200);
    std::vector<std::uint8_t> image(0x400);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const fs::path bin = m_dir / "fw.bin";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream(m_dir / "fw.bin.minisig") << planted.Sign(image, "planted");
    // Another user's key, planted where the trusted key's text leads as a relative path.
    fs::current_path(m_dir);
    const fs::path plantedAt = m_dir / trusted.PublicKeyLine();
    fs::create_directories(plantedAt.parent_path());
    std::ofstream(plantedAt) << planted.PublicKeyFile();
    std::string out;
    ASSERT_EQ(run("rom protect off", &out), 0) << err();
    ASSERT_EQ(run("rom erase chip", &out), 0) << err();
    const std::vector<char> before = rom();
    EXPECT_NE(run("rom write 0 " + bin.string() + " --require-signature --trusted-key " + trusted.PublicKeyLine(),
                  &out),
              0)
        << err();
    EXPECT_NE(err().find("unknown key"), std::string::npos) << err();
    EXPECT_EQ(rom(), before);

    // A file of keys is named as one: the trusted key's own .pub file approves its own signature.
    std::ofstream(m_dir / "fw.bin.minisig") << trusted.Sign(image, "release");
    std::ofstream(m_dir / "trusted.pub") << planted.PublicKeyFile() << trusted.PublicKeyFile();
    EXPECT_EQ(run("rom write 0 " + bin.string() + " --require-signature --trusted-keys-file " +
                      (m_dir / "trusted.pub").string(),
                  &out),
              0)
        << err();
    const std::vector<char> after = rom();
    ASSERT_GE(after.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

}  // namespace
