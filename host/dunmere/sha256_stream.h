#pragma once
// Incremental SHA-256 for data that is streamed rather than held.
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::dunmere {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  void update(std::string_view data);
  // Lowercase hexadecimal digest; the stream is finished afterwards.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::dunmere
