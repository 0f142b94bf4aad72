#pragma once
// The address books of the signed-in account.
#include <optional>
#include <string>
#include <vector>

#include "app/common/ffi.h"

namespace tarnwick::app::models {

class AbModel : public app::AbModel {
 public:
  AbModel() = default;

  std::vector<std::string> bookNames() const override { return {}; }
  std::string currentName() const override { return {}; }
  std::vector<std::string> currentTags() const override { return {}; }
  bool currentIsPersonal() const override { return false; }
  std::vector<std::string> addressBooksCanWrite() const override { return {}; }
  std::string translatedName(const std::string& name) const override { return name; }
  QCoro::Task<std::optional<std::string>> addPeersTo(std::vector<nlohmann::ordered_json> peers,
                                                     std::string name) override;

  // Stores a new password hash for the peer in the personal address book.
  void changePersonalHashPassword(const std::string& peerId, const std::string& hash);
};

}  // namespace tarnwick::app::models
