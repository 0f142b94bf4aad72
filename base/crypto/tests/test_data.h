#pragma once
// Locating and reading the copied public test vectors.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::base::crypto::testing {

std::filesystem::path dataDir();
std::string readFile(const std::filesystem::path& path);
std::string gunzip(const std::string& data);
std::string zlibInflate(const std::string& data);
std::string unhex(const std::string& hex);
// "key = value" lines in file order (keys may repeat, so a list of pairs).
std::vector<std::pair<std::string, std::string>> readKeyValues(const std::filesystem::path& path);

}  // namespace tarnwick::base::crypto::testing
