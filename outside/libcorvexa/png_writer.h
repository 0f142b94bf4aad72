#pragma once
// A PNG file of an RGBA picture, as the core saves a screenshot.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::standin {

// The PNG bytes of `rgba` (rows of width * 4 bytes).
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba);
// Writes the picture to `path`; "" on success, else why it could not.
std::string writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace tarnwick::standin
