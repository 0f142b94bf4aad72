#pragma once
// Backup sets in a private system root.
#include <string>

#include "host/dunmere/examine/tests/sfx_fixture.h"
#include "host/sessionfs/tests/system_root_fixture.h"

namespace tarnwick::dunmere::testing {

inline const std::string kRegData =
    "\xEF\xBB\xBF[Reference]\r\nVersion =  4.10.123  \r\nSystem=EntraPass   Corporate Edition\r\n";

class SetTest : public sessionfs::testing::SystemRootTest {
 protected:
  // A dated set with a data file and the given RegData.ini (none when empty).
  std::string set(const std::string& folder, const std::string& name, const std::string& regData = kRegData) {
    const std::string path = folder + "\\" + name;
    dir(path);
    file(path + "\\Data\\main.mdb", "database bytes");
    if (!regData.empty()) file(path + "\\RegData.ini", regData);
    return path;
  }
};

}  // namespace tarnwick::dunmere::testing
