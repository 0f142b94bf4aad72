#pragma once
// Incremental SHA-256.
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
  void update(std::string_view bytes);
  // The 32-byte digest; the stream starts over afterwards.
  std::string finish();
  std::string finishHex();
  std::string hexDigest() { return finishHex(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::dunmere
