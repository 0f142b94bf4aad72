#pragma once
// The local machine's registry (HKEY_LOCAL_MACHINE) on these machines: one JSON hive per
// view under the system root,
//   <system root>/registry/HKLM64.json   the 64-bit view
//   <system root>/registry/HKLM32.json   the 32-bit view
// each an object from key paths ("SOFTWARE\Kantech\Server") to objects of values:
//   {"DisplayName": {"type": 1, "text": "..."}}   string kinds (1, 2) stored as UTF-16LE
//                                                 with one terminating NUL
//   {"Count": {"type": 4, "number": 7}}           32-bit (4) and 64-bit (11) numbers
//   {"Raw": {"type": 3, "hex": "0a0b"}}           any kind, exactly these bytes
// Key and value names match case-insensitively, as on Windows; a key exists when it or a
// key below it is listed. Each open reads the hive afresh; an unreadable or malformed
// hive is an empty registry.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/failure.h"

namespace tarnwick::platform::registry {

using fs::Failure;
using fs::Result;

enum class View { Bits32, Bits64 };

inline constexpr std::uint32_t kString = 1;
inline constexpr std::uint32_t kExpandString = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kQword = 11;

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

struct Value {
  std::uint32_t kind = 0;
  std::string bytes;
};

class Key {
 public:
  // Opens HKLM\path in the view; a missing key is ERROR_FILE_NOT_FOUND.
  static Result<Key> openLocalMachine(View view, std::string_view path);

  // At most `max` names of the key's direct sub-keys, in case-insensitive order.
  Result<std::vector<std::string>> subKeyNames(std::size_t max) const;
  // The value's kind and bytes; ERROR_FILE_NOT_FOUND when missing, ERROR_MORE_DATA when
  // it holds more than `bufferBytes`.
  Result<Value> value(std::string_view name, std::size_t bufferBytes) const;
  void close();

 private:
  struct hive;
  std::shared_ptr<const hive> hive_;
  std::string path_;  // lower-cased
};

// Writers of hives (tests and tools): the JSON form of values.
std::string utf16le(std::string_view utf8);

}  // namespace tarnwick::platform::registry
