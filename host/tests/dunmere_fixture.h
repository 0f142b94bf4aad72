#pragma once
// What the backup module's tests share: the site and device they enroll, the bucket of the
// stand-in object store, times in milliseconds and an EntraPass set on disk. A test takes them
// into its anonymous namespace with a using-declaration (using dunmere_fixture::kSite;).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::host::dunmere_fixture {

inline const std::string kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kDevice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kBucket = "tarnwick-backups-test";

inline std::int64_t ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline std::int64_t nowMs() { return ms(std::chrono::system_clock::now()); }

// A set folder as EntraPass leaves it: its database and its RegData.ini.
inline void makeSet(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder / name / "Data");
  std::ofstream(folder / name / "Data" / "main.mdb", std::ios::binary) << "database " << name;
  std::ofstream(folder / name / "RegData.ini", std::ios::binary)
      << "\xEF\xBB\xBF[Reference]\r\nVersion =  4.10.123  \r\nSystem=EntraPass   Corporate Edition\r\n";
}

}  // namespace tarnwick::host::dunmere_fixture
