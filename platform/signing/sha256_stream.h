#pragma once
// Incremental SHA-256 for files too large to hold in memory.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarnwick::platform::signing {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view data);
  void update(const char* data, std::size_t len) { update(std::string_view(data, len)); }
  // The digest as 64 lowercase hexadecimal digits; the stream is finished afterwards.
  std::string finishHex();

 private:
  struct Deleter {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Deleter> ctx_;
};

}  // namespace tarnwick::platform::signing
