#pragma once
// Streaming age v1 encryption (binary, not armoured) to hybrid recipients. Memory use
// is one 64 KiB chunk whatever the payload's size.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/age_keys.h"

namespace tarnwick::base::crypto {

// Receives the encrypted file in order; a failure stops the writer.
using ByteSink = std::function<std::expected<void, std::string>(std::string_view)>;

class AgeWriter {
 public:
  // Writes the header for `recipients` (in that order) to `sink`.
  static std::expected<AgeWriter, std::string> start(const std::vector<HybridRecipient>& recipients, ByteSink sink);
  AgeWriter(AgeWriter&&) noexcept;
  AgeWriter& operator=(AgeWriter&&) noexcept;
  ~AgeWriter();

  std::expected<void, std::string> write(std::string_view data);
  // Seals the last chunk; the writer takes no more data afterwards.
  std::expected<void, std::string> close();

 private:
  struct State;
  explicit AgeWriter(std::unique_ptr<State> state);
  std::expected<void, std::string> sealChunk(bool last);
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::base::crypto
