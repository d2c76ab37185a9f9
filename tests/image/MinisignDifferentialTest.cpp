// Lumo's verdict on a signature equals the minisign program's (`minisign -V`), for signatures the
// program made and for byte-level variations of them: an image is approved by a list of keys
// exactly when minisign accepts it with one of those keys. Where Lumo is stricter on purpose
// (README, "Only an approved image is written"), the case says so and Lumo must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/image/Minisign.h"
#include "sdk/image/MinisignVerify.h"
#include "tests/support/MinisignSigner.h"

namespace {

namespace fs = std::filesystem;
using lumo::image::SignatureCheck;
using lumo::test::MinisignSigner;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}
std::string Join(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string text;
    for (const auto& l : lines) text += l + eol;
    return text;
}

// A base64 line whose last group's leftover bits are set: the same bytes for a reader that
// ignores them, as minisign's does.
std::string PaddingBitsSet(const std::string& line) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = line;
    const std::size_t pads = out.size() - out.find_last_not_of('=') - 1;
    const std::size_t at = out.size() - pads - 1;
    const int value = static_cast<int>(alphabet.find(out[at]));
    out[at] = alphabet[static_cast<std::size_t>(value | (pads == 1 ? 0x03 : 0x0F))];
    return out;
}

// A public key line and a signature file with their key id replaced by another's: two keys of one
// key id, each good for its own signatures.
std::string WithKeyId(const std::string& base64, const std::vector<std::uint8_t>& id, std::size_t at) {
    auto bytes = *lumo::image::DecodeBase64(base64);
    std::copy(id.begin(), id.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return lumo::image::EncodeBase64(bytes.data(), bytes.size());
}

class MinisignDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh installs it)";
        m_dir = fs::temp_directory_path() /
                ("lumo-minisign-diff-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_image.resize(4096);
        for (std::size_t i = 0; i < m_image.size(); ++i) m_image[i] = static_cast<std::uint8_t>(i * 11 + 5);
        std::ofstream(m_dir / "fw.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_image.data()), static_cast<std::streamsize>(m_image.size()));
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }
    int Run(const std::string& args) {
        const std::string cmd = "cd '" + m_dir.string() + "' && /usr/bin/minisign " + args + " </dev/null >out.txt 2>&1";
        return std::system(cmd.c_str());
    }
    std::string Read(const std::string& name) {
        std::ifstream in(m_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A key pair of the program's making; its public key line.
    std::string Key(const std::string& name) {
        EXPECT_EQ(Run("-G -W -p " + name + ".pub -s " + name + ".sec"), 0) << Read("out.txt");
        return Lines(Read(name + ".pub")).at(1);
    }
    // A signature of the program's making over the image.
    std::string Sign(const std::string& key, const std::string& options) {
        EXPECT_EQ(Run("-S " + options + " -s " + key + ".sec -m fw.bin -x made.minisig"), 0) << Read("out.txt");
        return Read("made.minisig");
    }
    // minisign's verdict: the image verifies against one of the keys.
    bool ProgramAccepts(const std::string& signature, const std::vector<std::string>& keys) {
        std::ofstream(m_dir / "case.minisig", std::ios::binary) << signature;
        for (const std::string& k : keys)
            if (Run("-V -q -P " + k + " -m fw.bin -x case.minisig") == 0) return true;
        return false;
    }
    SignatureCheck Lumo(const std::string& signature, const std::vector<std::string>& keys) {
        std::string list;
        for (const std::string& k : keys) list += (list.empty() ? "" : ",") + k;
        const auto parsed = lumo::image::ParseTrustedKeys(list, nullptr);
        EXPECT_TRUE(parsed);
        return lumo::image::VerifyMinisign(m_image.data(), m_image.size(), signature,
                                           parsed ? *parsed : std::vector<lumo::image::MinisignPublicKey>{});
    }

    fs::path m_dir;
    std::vector<std::uint8_t> m_image;
};

TEST_F(MinisignDifferential, LumoAcceptsExactlyWhatMinisignAccepts) {
    const std::string a = Key("a"), b = Key("b");
    const MinisignSigner ours(21);
    const std::string prehashed = Sign("a", "-t 'release 4.2'");
    const std::string legacy = Sign("a", "-l -t 'release 4.2'");
    const std::string long1500 = Sign("a", "-t '" + std::string(1500, 'c') + "'");
    const std::string byB = Sign("b", "-t 'by b'");
    // b's key and signatures relabelled with a's key id: a key id two keys share.
    const std::vector<std::uint8_t> keyA = *lumo::image::DecodeBase64(a);
    const std::vector<std::uint8_t> idOfA(keyA.begin() + 2, keyA.begin() + 10);
    const std::string bAsA = WithKeyId(b, idOfA, 2);
    auto byBAsA = Lines(byB);
    byBAsA[1] = WithKeyId(byBAsA[1], idOfA, 2);
    const std::string byBWithIdOfA = Join(byBAsA);
    auto changedImage = m_image;
    changedImage[7] ^= 1;
    const std::string ourKey = ours.PublicKeyLine();
    struct Case {
        std::string name;
        std::string signature;
        std::vector<std::string> keys;
        const char* stricter = nullptr;  // why Lumo refuses what minisign takes (the README says so)
    };
    auto lines = [](const std::string& s) { return Lines(s); };
    const std::vector<Case> cases = {
        {"prehashed", prehashed, {a}},
        {"legacy", legacy, {a}},
        {"a trusted comment over 1,024 bytes", long1500, {a}},
        {"several keys", byB, {a, b}},
        {"an unknown key", byB, {a}},
        {"two keys of one key id, the signer's first", byBWithIdOfA, {bAsA, a}},
        {"two keys of one key id, the signer's last", byBWithIdOfA, {a, bAsA}},
        {"CR LF lines", Join(lines(prehashed), "\r\n"), {a}},
        {"text after the global signature line", prehashed + "more text\n", {a}},
        {"lines after the global signature line", prehashed + "\n\nuntrusted comment: x\n", {a}},
        {"no line break at the end", prehashed.substr(0, prehashed.size() - 1), {a}},
        {"padding bits in the signature line",
         [&] {
             auto l = lines(prehashed);
             l[1] = PaddingBitsSet(l[1]);
             return Join(l);
         }(),
         {a}},
        {"padding bits in the global signature",
         [&] {
             auto l = lines(prehashed);
             l[3] = PaddingBitsSet(l[3]);
             return Join(l);
         }(),
         {a}},
        {"blanks after the global signature",
         [&] {
             auto l = lines(prehashed);
             l[3] += "  ";
             return Join(l);
         }(),
         {a}},
        {"an untrusted comment of 1,100 bytes",
         [&] {
             auto l = lines(prehashed);
             l[0] += std::string(1100, 'u');
             return Join(l);
         }(),
         {a}},
        {"a trusted comment at minisign's limit", ours.Sign(m_image, std::string(8173, 't')), {ourKey}},
        {"a trusted comment one byte over it", ours.Sign(m_image, std::string(8174, 't')), {ourKey}},
        {"a trusted comment at the limit with CR LF",
         Join(Lines(ours.Sign(m_image, std::string(8172, 't'))), "\r\n"), {ourKey}},
        {"a trusted comment with a tab", ours.Sign(m_image, "release\t4.2"), {ourKey},
         "a trusted comment with control characters is refused"},
        {"another image", ours.Sign(changedImage, "x"), {ourKey}},
        {"another image, legacy", ours.Sign(changedImage, "x", false), {ourKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool program = ProgramAccepts(c.signature, c.keys);
        const SignatureCheck lumo = Lumo(c.signature, c.keys);
        const bool accepted = lumo.verdict == SignatureCheck::Verdict::Verified;
        if (c.stricter) {
            EXPECT_TRUE(program) << "the program refuses it too: no need to be stricter";
            EXPECT_FALSE(accepted) << c.stricter;
        } else {
            EXPECT_EQ(accepted, program) << "Lumo: " << (accepted ? "verified" : lumo.reason);
        }
    }
}

}  // namespace
