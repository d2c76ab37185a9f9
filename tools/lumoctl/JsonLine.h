#pragma once
// lumoctl's --json output: one compact JSON object a line, keys in the order they were added.
#include <string>

#include <nlohmann/json.hpp>

namespace lumoctl {

using Json = nlohmann::ordered_json;

// Bytes a camera sent (part number, signature, setfile version), each byte one character.
std::string Latin1ToUtf8(const std::string& bytes);
// A command-line argument (a file name) as UTF-8: on Windows the arguments come in the
// system's code page.
std::string ArgumentToUtf8(const std::string& text);
// Prints value and a newline on stdout. Bytes of its texts that are not UTF-8 become U+FFFD,
// so a camera's odd name still gives a valid line instead of ending the program.
void PrintJsonLine(const Json& value);

}  // namespace lumoctl
