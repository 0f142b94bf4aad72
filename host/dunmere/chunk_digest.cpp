/*
 * Hashes a file's chunks on a pool while the caller goes on reading, held back by a fixed number
 * of buffers. update and finish queue items under the state's mutex, and an item that finds no job
 * running posts drain. So one job at most touches a file's hash, and read order holds without a
 * lock around the hashing.
 */
#include "host/dunmere/chunk_digest.h"

#include <deque>

#include "base/encoding/sha256_stream.h"

namespace tarnwick::dunmere {

ChunkBuffers::ChunkBuffers(std::size_t count, std::size_t bytes) : count_(std::max<std::size_t>(1, count)), bytes_(bytes) {}

ChunkBuffers::~ChunkBuffers() = default;

SharedChunk ChunkBuffers::take() {
  std::unique_ptr<std::string> buffer;
  {
    std::unique_lock lock(mutex_);
    // With a count of 4, a fifth take sleeps here until the last holder of some chunk lets go.
    freed_.wait(lock, [this] { return out_ < count_; });
    ++out_;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Allocated outside the lock. A reused buffer still holds its old bytes.
  if (!buffer) buffer = std::make_unique<std::string>(bytes_, '\0');
  return SharedChunk(buffer.release(), [this](std::string* b) { giveBack(b); });
}

void ChunkBuffers::giveBack(std::string* buffer) {
  {
    std::lock_guard lock(mutex_);
    spare_.emplace_back(buffer);
    --out_;
  }
  freed_.notify_one();
}

struct ChunkDigest::State {
  struct Item {
    SharedChunk chunk;
    std::string_view bytes;
    bool last = false;
  };
  std::mutex mutex;
  std::deque<Item> queue;
  bool running = false;  // a job of the pool is taking the queue
  base::Sha256Stream sha;
  std::promise<std::string> digest;
  std::shared_future<std::string> result = digest.get_future().share();

  // Runs on the pool: digests what is queued, in order, until the queue is empty.
  static void drain(const std::shared_ptr<State>& s) {
    for (;;) {
      Item item;
      {
        std::lock_guard lock(s->mutex);
        // The flag drops under the same lock that saw the queue empty, so an item queued just
        // afterwards posts a new job and is not stranded.
        if (s->queue.empty()) {
          s->running = false;
          return;
        }
        item = std::move(s->queue.front());
        s->queue.pop_front();
      }
      if (item.last) {
        s->digest.set_value(s->sha.finishHex());
      } else {
        s->sha.update(item.bytes);
      }
    }
  }
};

ChunkDigest::ChunkDigest(WorkPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}

void ChunkDigest::enqueue(SharedChunk chunk, std::string_view bytes, bool last) {
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(State::Item{std::move(chunk), bytes, last});
    start = !state_->running;
    state_->running = true;
  }
  // The job holds its own reference to the state, so it can finish after the ChunkDigest is gone.
  if (start) pool_.post([s = state_] { State::drain(s); });
}

void ChunkDigest::update(SharedChunk chunk, std::string_view bytes) {
  enqueue(std::move(chunk), bytes, false);
}

std::shared_future<std::string> ChunkDigest::finish() {
  auto result = state_->result;
  enqueue(nullptr, {}, true);
  return result;
}

}  // namespace tarnwick::dunmere
