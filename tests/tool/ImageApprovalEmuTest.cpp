// Only an approved image reaches a camera: signed images against "TrustedKeys", one pinned image
// by "ImageSha256". A refused image is told at the click, naming the file and why, and every
// camera's ROM stays as it was; an approved one goes into the report with its SHA-256 and its
// trusted comment.
#include <fstream>

#include "common/digest/Sha256.h"
#include "tests/support/MinisignSigner.h"
#include "tests/tool/ToolEmuFixture.h"
#include "tool/ControlIds.h"

namespace lumo::tool::test {
namespace {

using lumo::test::MinisignSigner;

// The signature is written beside the image as fw.bin.minisig. report returns the whole CSV, or an
// empty string when there is none.
class ImageApprovalEmu : public ToolEmu {
protected:
    void writeSignature(const std::string& text) { std::ofstream(m_dir / "fw.bin.minisig", std::ios::binary) << text; }
    std::string report() {
        std::ifstream in(m_dir / "LumoMP-results.csv");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A signature of nullopt writes no signature file, while an empty string writes an empty one. The
// two are refused for different reasons.
struct Case {
    const char* name;
    std::string settings;  // beside BinFile
    std::optional<std::string> signature;
    const char* refusal;  // part of the box's text; nullptr: the run goes on
};

TEST_F(ImageApprovalEmu, OnlyAnApprovedImageReachesTheCameras) {
    const MinisignSigner key(1), other(2);
    const auto img = makeImage(4096, "ED");
    auto changed = img;
    // One flipped bit makes an image whose signature cannot match img.
    changed[0x200] ^= 0x01;
    const std::string sha = lumo::digest::Sha256Text(lumo::digest::Sha256(img.data(), img.size()));
    // The list holds another key first, so approval cannot depend on the signing key being the
    // first entry.
    const std::string keys = "TrustedKeys=" + other.PublicKeyLine() + "," + key.PublicKeyLine() + "\n";
    const std::vector<Case> cases = {
        {"signed by a trusted key", keys, key.Sign(img, "release 4.2"), nullptr},
        {"legacy signature", keys, key.Sign(img, "release 4.2", false), nullptr},
        {"pinned image", "ImageSha256=" + sha + "\n", std::nullopt, nullptr},
        {"pinned and signed", keys + "ImageSha256=" + sha + "\n", key.Sign(img, "release 4.2"), nullptr},
        {"unsigned", keys, std::nullopt, "no signature"},
        {"unknown key", "TrustedKeys=" + other.PublicKeyLine() + "\n", key.Sign(img, "x"), "unknown key"},
        {"signature of another image", keys, key.Sign(changed, "x"), "does not match"},
        {"empty signature file", keys, std::string(), "damaged signature file: empty"},
        {"control characters", keys, key.Sign(img, "a\tb"), "control characters"},
        {"another image pinned", "ImageSha256=" + std::string(64, 'a') + "\n", std::nullopt, "ImageSha256"},
        {"keys that are no keys", "TrustedKeys=not-a-key\n", key.Sign(img, "x"), "trusted keys cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir / "fw.bin.minisig");
        std::filesystem::remove(m_dir / "LumoMP-results.csv");
        // A new emulated world each case gives blank ROMs, so before0 and before1 reflect no
        // earlier case's writes.
        m_world = std::make_shared<EmuWorld>();
        lumo::os::installDeviceWorld(m_world);
        m_world->addCamera(spi("cam0"));
        m_world->addCamera(spi("cam1"));
        const auto before0 = m_world->camera(0).rom(), before1 = m_world->camera(1).rom();
        writeImage(img, c.settings);
        if (c.signature) writeSignature(*c.signature);
        openWindow();
        const auto s = runUpgrade();
        if (c.refusal == nullptr) {
            EXPECT_TRUE(s.bSuccess) << (layer->boxes.empty() ? "" : lumo::os::toUtf8(layer->boxes.back().text));
            EXPECT_NE(report().find("," + sha + ","), std::string::npos) << report();
            const bool signedCase = c.signature.has_value();
            // The trusted comment "release 4.2" follows the SHA-256 in the report only when the
            // case carried a signature. Pinned-only runs have none.
            EXPECT_EQ(report().find("," + sha + ",release 4.2,") != std::string::npos, signedCase) << report();
            // The image's edit box shows the first 16 hex digits of the SHA-256.
            EXPECT_NE(text(IDC_EDIT_BINFILE).find(L"SHA-256 " + lumo::os::fromUtf8(sha.substr(0, 16))),
                      std::wstring::npos);
            EXPECT_EQ(text(IDC_EDIT_BINFILE).find(L"[release 4.2]") != std::wstring::npos, signedCase);
        } else {
            EXPECT_TRUE(s.bRefused);
            ASSERT_FALSE(layer->boxes.empty());
            const std::wstring& box = layer->boxes.back().text;
            EXPECT_EQ(box.rfind(L"fw.bin is not approved: ", 0), 0u) << lumo::os::toUtf8(box);
            EXPECT_NE(box.find(lumo::os::fromUtf8(c.refusal)), std::wstring::npos) << lumo::os::toUtf8(box);
            EXPECT_EQ(m_world->camera(0).rom(), before0);
            EXPECT_EQ(m_world->camera(1).rom(), before1);
            // A refused run writes no report at all, not even a header.
            EXPECT_FALSE(std::filesystem::exists(m_dir / "LumoMP-results.csv"));
            EXPECT_NE(text(IDC_EDIT_BINFILE).find(L"REFUSED"), std::wstring::npos);
        }
        closeWindow();
    }
}

// A pinned SHA-256 that is no SHA-256 must never turn the pin off: every run is refused.
TEST_F(ImageApprovalEmu, AnImageSha256ThatIsNoSha256RefusesEveryRun) {
    m_world->addCamera(spi("cam0"));
    const auto before = m_world->camera(0).rom();
    // "abc" is three characters, not 64 hex digits. The run must be refused instead of the pin
    // being ignored.
    writeImage(makeImage(4096, "ED"), "ImageSha256=abc\n");
    openWindow();
    EXPECT_TRUE(runUpgrade().bRefused);
    ASSERT_FALSE(layer->boxes.empty());
    EXPECT_NE(layer->boxes.back().text.find(L"ImageSha256=abc is not a SHA-256"), std::wstring::npos)
        << lumo::os::toUtf8(layer->boxes.back().text);
    EXPECT_EQ(m_world->camera(0).rom(), before);
    closeWindow();
}

TEST_F(ImageApprovalEmu, WithoutKeysImagesAreNotCheckedAndTheStartSaysSo) {
    m_world->addCamera(spi("cam0"));
    writeImage(makeImage(4096, "ED"));
    ::testing::internal::CaptureStderr();
    openWindow();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("images are not checked"), std::string::npos) << said;
    EXPECT_TRUE(runUpgrade().bSuccess);
    closeWindow();
}

}  // namespace
}  // namespace lumo::tool::test
