// Seed recorder for minisig: signature files of the fixed key over the target's fixed image
// (prehashed, legacy, cut short, another key) and TrustedKeys lists, each after its mode byte.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/MinisignSigner.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const lumo::test::MinisignSigner key(1), other(2);
    const std::string text = "LUMO test image";
    const std::vector<std::uint8_t> image(text.begin(), text.end());
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"prehashed", std::string(1, '\0') + key.Sign(image, "release 4.2")},
        {"legacy", std::string(1, '\0') + key.Sign(image, "release 4.2", false)},
        {"other-key", std::string(1, '\0') + other.Sign(image, "x")},
        {"cut-short", std::string(1, '\0') + key.Sign(image, "release 4.2").substr(0, 120)},
        {"keys", std::string(1, '\1') + key.PublicKeyLine() + ", " + other.PublicKeyLine()},
        {"key-file", std::string(1, '\1') + key.PublicKeyFile()},
    };
    for (const auto& [name, bytes] : seeds) std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << bytes;
    return 0;
}
