#pragma once
// Writes an image as a PNG file: 8-bit RGB, stored (uncompressed) deflate blocks, so it needs
// no compression library; a window's picture of a few hundred kilobytes is fine that way.
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::tool {

// rgb holds width * height pixels, 3 bytes each (red, green, blue), top row first.
bool WritePngFile(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace lumo::tool
