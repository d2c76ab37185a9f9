// Signature files made at test time with libsodium, each with the verdict it must get; and,
// where the minisign program is installed, a signature of its making checked here and one of
// ours checked by it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sdk/image/Minisign.h"
#include "sdk/image/MinisignVerify.h"
#include "common/digest/Sha256.h"
#include "tests/support/MinisignSigner.h"

namespace {

using lumo::image::SignatureCheck;
using V = SignatureCheck::Verdict;
using lumo::test::MinisignSigner;

// The same 4096 bytes on every call, byte i = (i * 7 + 3) mod 256, so a signature made from one
// call verifies against another.
std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> image(4096);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

// Lines of a signature file, to damage one of them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Only text ended by '\n' becomes a line; anything after the last newline is dropped, so
    // Join(Lines(s)) gives back s only when s ends in a newline.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}
// The signature line with its algorithm bytes or key id replaced.
std::string Patched(const std::string& file, std::size_t offset, std::uint8_t value) {
    auto lines = Lines(file);
    auto bytes = *lumo::image::DecodeBase64(lines[1]);
    bytes[offset] = value;
    lines[1] = lumo::image::EncodeBase64(bytes.data(), bytes.size());
    return Join(lines);
}

// A signature-file builder with the verdict it must get. `file` returns nullopt for "no
// signature". `reason` is matched as a substring, so "" accepts any reason.
struct Case {
    const char* name;
    std::function<std::optional<std::string>(const MinisignSigner& key, const MinisignSigner& other)> file;
    V verdict;
    const char* reason;  // part of the reason
};

TEST(Minisign, EachSignatureFileGetsItsVerdict) {
    // Only `key`'s public key is trusted (see ParseTrustedKeys below), so anything `other` signs
    // comes from an unknown key.
    const MinisignSigner key(1), other(2);
    const auto image = Image();
    auto changedImage = image;
    // One flipped low bit at byte 100 is enough to make every signature of `image` fail against
    // `changedImage`.
    changedImage[100] ^= 1;
    const std::vector<Case> cases = {
        {"prehashed", [&](auto& k, auto&) { return k.Sign(image, "release 4.2"); }, V::Verified, ""},
        {"legacy", [&](auto& k, auto&) { return k.Sign(image, "release 4.2", false); }, V::Verified, ""},
        {"CRLF lines",
         [&](auto& k, auto&) {
             std::string s = k.Sign(image, "release 4.2"), out;
             // Turns every line ending into CR LF; the trusted comment must still come back as
             // "release 4.2", without the CR.
             for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         V::Verified, ""},
        {"no signature", [&](auto&, auto&) { return std::nullopt; }, V::NoSignature, "no signature"},
        {"unknown key", [&](auto&, auto& o) { return o.Sign(image, "x"); }, V::UnknownKey, "unknown key"},
        {"other image", [&](auto& k, auto&) { return k.Sign(changedImage, "x"); }, V::Mismatch,
         "does not match the image"},
        {"other image, legacy", [&](auto& k, auto&) { return k.Sign(changedImage, "x", false); }, V::Mismatch,
         "does not match the image"},
        {"kind changed", [&](auto& k, auto&) { return Patched(k.Sign(image, "x"), 1, 'd'); }, V::Mismatch,
         "does not match the image"},
        {"key id matches, bytes do not",
         [&](auto& k, auto& o) {
             std::string s = o.Sign(image, "x");
             // Copies `key`'s eight key id bytes over `other`'s. The key is then found, but the
             // signature bytes are `other`'s, so the verdict is Mismatch rather than UnknownKey.
             for (std::size_t i = 0; i < 8; ++i) s = Patched(s, 2 + i, k.keyId[i]);
             return s;
         },
         V::Mismatch, "does not match"},
        {"signature byte flipped",
         [&](auto& k, auto&) {
             auto s = k.Sign(image, "x");
             // Flips the top bit of decoded byte 40, which lies in the signature after the 2
             // algorithm bytes and 8 key id bytes.
             return Patched(s, 40, static_cast<std::uint8_t>(lumo::image::DecodeBase64(Lines(s)[1])->at(40) ^ 0x80));
         },
         V::Mismatch, "does not match"},
        {"trusted comment changed",
         [&](auto& k, auto&) {
             auto lines = Lines(k.Sign(image, "release 4.2"));
             lines[2] = "trusted comment: release 4.3";
             return Join(lines);
         },
         V::Mismatch, "trusted comment"},
        {"empty", [&](auto&, auto&) { return std::string(); }, V::Damaged, "empty"},
        {"truncated after the first line", [&](auto& k, auto&) { return Join({Lines(k.Sign(image, "x"))[0]}); },
         V::Damaged, "truncated"},
        {"truncated in the signature", [&](auto& k, auto&) { return k.Sign(image, "x").substr(0, 90); }, V::Damaged,
         "signature"},
        {"truncated before the global signature",
         [&](auto& k, auto&) {
             auto l = Lines(k.Sign(image, "x"));
             // Drops the last line, the global signature, leaving three lines.
             l.pop_back();
             return Join(l);
         },
         V::Damaged, "truncated"},
        {"other algorithm", [&](auto& k, auto&) { return Patched(k.Sign(image, "x"), 1, 'X'); }, V::Damaged,
         "another algorithm"},
        {"over 1 MB", [&](auto& k, auto&) { return k.Sign(image, "x") + std::string(1024 * 1024, '\n'); }, V::Damaged,
         "larger than 1 MB"},
        {"control characters in the trusted comment", [&](auto& k, auto&) { return k.Sign(image, "rel\x1b[2Jease"); },
         V::Damaged, "control characters"},
        {"not base64",
         [&](auto& k, auto&) {
             auto l = Lines(k.Sign(image, "x"));
             // '*' is outside the base64 alphabet.
             l[1][5] = '*';
             return Join(l);
         },
         V::Damaged, "base64"},
        {"no untrusted comment", [&](auto& k, auto&) { return k.Sign(image, "x").substr(1); }, V::Damaged,
         "untrusted comment"},
        // minisign reads nothing after the global signature's line: neither does this reader.
        {"text after the end", [&](auto& k, auto&) { return k.Sign(image, "release 4.2") + "more\n"; }, V::Verified,
         ""},
    };
    // Only one key is trusted in this test.
    const auto keys = lumo::image::ParseTrustedKeys(key.PublicKeyLine(), nullptr);
    ASSERT_TRUE(keys);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureCheck check = lumo::image::VerifyMinisign(image.data(), image.size(), c.file(key, other), *keys);
        EXPECT_EQ(check.verdict, c.verdict) << check.reason;
        // An empty expected reason is found in any reason.
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
        // A trusted comment is reported only for Verified. Every case expected to verify signs
        // "release 4.2", so one value covers them all.
        EXPECT_EQ(check.trustedComment, c.verdict == V::Verified ? "release 4.2" : "");
    }
}

TEST(Minisign, TrustedKeysTakeSeveralKeysAndRefuseWhatIsNoKey) {
    const MinisignSigner a(1), b(2);
    const auto image = Image();
    // Keys are separated by a comma, and the blank after it is allowed.
    const auto keys = lumo::image::ParseTrustedKeys(a.PublicKeyLine() + ", " + b.PublicKeyLine(), nullptr);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    // A signature by the second key in the list verifies too.
    EXPECT_EQ(lumo::image::VerifyMinisign(image.data(), image.size(), b.Sign(image, "b"), *keys).verdict, V::Verified);
    // ParsePublicKey takes a whole key file, comment line and key line, not only the key line.
    EXPECT_TRUE(lumo::image::ParsePublicKey(a.PublicKeyFile(), nullptr));

    std::string why;
    // Each of these must be refused with a non-empty explanation: nothing at all, only a
    // separator, a fragment of a key, a good key followed by junk, and a key line missing its
    // first four characters.
    for (const std::string& bad : {std::string(""), std::string(" , "), std::string("RWQ"), a.PublicKeyLine() + ",abc",
                                   a.PublicKeyLine().substr(4)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(lumo::image::ParseTrustedKeys(bad, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(Minisign, Base64IsStrict) {
    EXPECT_EQ(*lumo::image::DecodeBase64("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(*lumo::image::DecodeBase64("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
    // "TWE=" and "TWF=" differ only in the last character's low two bits, which fall past the
    // second byte. The strict decoder refuses them when set. Input must also be a multiple of 4
    // long, with '=' only at the end and no line breaks.
    for (const char* bad : {"", "TWF", "TW=u", "TWF=TWFu", "TWF\n", "TWF=" /* leftover bits */})
        EXPECT_FALSE(lumo::image::DecodeBase64(bad)) << bad;
}

TEST(Sha256, KnownAnswers) {
    const std::string abc = "abc";
    EXPECT_EQ(lumo::digest::Sha256Text(lumo::digest::Sha256(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Input of length zero from a null pointer must hash like any empty input.
    EXPECT_EQ(lumo::digest::Sha256Text(lumo::digest::Sha256(nullptr, 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The minisign program, where it is installed: its signatures pass here, ours pass there.
class MinisignProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the program the test is skipped, not failed.
        if (!std::filesystem::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
        // The random seed and test name keep folders of concurrent runs and different tests apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("lumo-minisign-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const auto image = Image();
        // The same image as Image(), so the program's signatures can be checked against an
        // in-memory copy.
        std::ofstream(dir_ / "fw.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    int Run(const std::string& args) {
        // The command runs inside the scratch folder. Standard input is /dev/null, so any prompt
        // gets end of file at once, and all output goes to out.txt for failure messages. The
        // result is std::system's status, where 0 is success.
        const std::string cmd = "cd '" + dir_.string() + "' && /usr/bin/minisign " + args + " </dev/null >out.txt 2>&1";
        return std::system(cmd.c_str());
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

TEST_F(MinisignProgram, ItsSignaturesPassHere) {
    // -W makes the key without a password, which the closed standard input could not supply.
    ASSERT_EQ(Run("-G -W -p key.pub -s key.sec"), 0) << Read("out.txt");
    const auto keys = lumo::image::ParseTrustedKeys(Lines(Read("key.pub")).at(1), nullptr);
    ASSERT_TRUE(keys);
    const auto image = Image();
    // "" asks for the program's default prehashed signature and "-l" for the legacy form; both
    // must verify.
    for (const char* kind : {"", "-l"}) {
        SCOPED_TRACE(kind);
        // Without -x the program writes the signature to fw.bin.minisig, which the next line
        // reads.
        ASSERT_EQ(Run(std::string("-S ") + kind + " -s key.sec -m fw.bin -t 'release 4.2'"), 0) << Read("out.txt");
        const auto check = lumo::image::VerifyMinisign(image.data(), image.size(), Read("fw.bin.minisig"), *keys);
        EXPECT_EQ(check.verdict, V::Verified) << check.reason;
        EXPECT_EQ(check.trustedComment, "release 4.2");
        auto changed = image;
        changed[0] ^= 1;
        EXPECT_EQ(lumo::image::VerifyMinisign(changed.data(), changed.size(), Read("fw.bin.minisig"), *keys).verdict,
                  V::Mismatch);
    }
    // Our key file form is minisign's: its own key file parses whole.
    EXPECT_TRUE(lumo::image::ParsePublicKey(Read("key.pub"), nullptr));
}

TEST_F(MinisignProgram, OurSignaturesPassThere) {
    const MinisignSigner key(7);
    std::ofstream(dir_ / "key.pub") << key.PublicKeyFile();
    // Both of our signature forms must pass the program's check.
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed);
        std::ofstream(dir_ / "fw.bin.minisig") << key.Sign(Image(), "release 4.2", prehashed);
        // -V reads fw.bin.minisig beside fw.bin by default, and on success prints the trusted
        // comment, checked next.
        EXPECT_EQ(Run("-V -p key.pub -m fw.bin"), 0) << Read("out.txt");
        EXPECT_NE(Read("out.txt").find("release 4.2"), std::string::npos);
        // A signature over three other bytes must make the program's check of fw.bin fail.
        std::ofstream(dir_ / "fw.bin.minisig") << key.Sign({1, 2, 3}, "release 4.2", prehashed);
        EXPECT_NE(Run("-V -p key.pub -m fw.bin"), 0);
    }
}

}  // namespace
