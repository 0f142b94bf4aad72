#pragma once
// Incremental SHA-256, for data read or received in pieces.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarnwick::base {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  void update(const char* data, std::size_t len) { update(std::string_view(data, len)); }
  // The 32-byte digest; the stream starts over afterwards. Empty if hashing failed,
  // which never equals a digest.
  std::string finish();
  // The digest as 64 lower-case hex digits (empty if hashing failed).
  std::string finishHex();

 private:
  struct Deleter {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Deleter> ctx_;
};

}  // namespace tarnwick::base
