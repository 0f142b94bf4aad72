#pragma once
// Chunks of a set file read once on the caller's thread and digested on a WorkPool: the
// buffers they live in come from a bounded stock, so a pass holds the same memory
// whatever the size of the set, and each file's SHA-256 takes its chunks in read order
// while other files' digests run beside it.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/dunmere/work_pool.h"

namespace tarnwick::dunmere {

// A chunk's bytes, shared by the jobs that read them; the buffer returns to its stock
// once the last of them lets go.
using SharedChunk = std::shared_ptr<std::string>;

class ChunkBuffers {
 public:
  // At most `count` buffers are out at once; each is made `bytes` long.
  ChunkBuffers(std::size_t count, std::size_t bytes);
  ~ChunkBuffers();
  ChunkBuffers(const ChunkBuffers&) = delete;
  ChunkBuffers& operator=(const ChunkBuffers&) = delete;

  // Waits until a buffer is free. The stock must outlive every chunk it handed out.
  SharedChunk take();

 private:
  void giveBack(std::string* buffer);

  const std::size_t count_;
  const std::size_t bytes_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t out_ = 0;
  std::vector<std::unique_ptr<std::string>> spare_;
};

// The SHA-256 of one file whose chunks arrive in order.
class ChunkDigest {
 public:
  explicit ChunkDigest(WorkPool& pool);

  // Adds `bytes`, which lie inside `chunk` (kept alive until they are digested).
  void update(SharedChunk chunk, std::string_view bytes);
  // Ends the file: the future gives the digest in lowercase hex once every chunk is in.
  std::shared_future<std::string> finish();

 private:
  struct State;
  void enqueue(SharedChunk chunk, std::string_view bytes, bool last);
  WorkPool& pool_;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::dunmere
