#include "base/pixels/pixel_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::base {

namespace {

// One pass at a time: its bands are taken in turn by whoever is free, the caller included.
struct BandJob {
  void (*work)(void*, size_t, size_t, size_t) = nullptr;
  void* context = nullptr;
  size_t count = 0, bands = 0;
  std::atomic<size_t> next{0};
  // Workers that hold the job: each took a band while attaching and lets go after its last.
  std::atomic<int> attached{0};

  void runBand(size_t band) { work(context, band, count * band / bands, count * (band + 1) / bands); }
  void runBands() {
    for (size_t band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) runBand(band);
  }
};

class BandWorkers {
 public:
  BandWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Three helpers saturate the memory of a desktop; more only crowd the machine.
    const unsigned helpers = std::min(3u, cores - 1);
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
  }
  ~BandWorkers() {
    {
      std::lock_guard lock(mutex_);
      for (auto& t : threads_) t.request_stop();
    }
    wake_.notify_all();
    threads_.clear();  // joins
  }
  size_t limit() const { return threads_.size() + 1; }

  void run(BandJob& job) {
    std::lock_guard one(passes_);  // windows on other threads wait their turn
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    job.runBands();
    // No worker takes the job any more; those that hold it are each running a band of it.
    std::unique_lock lock(mutex_);
    job_ = nullptr;
    detached_.wait(lock, [&] { return job.attached.load() == 0; });
  }

 private:
  void serve(std::stop_token stop) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop.stop_requested() || (job_ && generation_ != seen); });
      if (stop.stop_requested()) return;
      seen = generation_;
      BandJob* job = job_;
      // A worker that comes when every band is taken leaves the job alone.
      const size_t band = job->next.fetch_add(1);
      if (band >= job->bands) continue;
      job->attached.fetch_add(1);
      lock.unlock();
      job->runBand(band);
      job->runBands();
      // The last touch of the job: the caller may return as soon as it sees the count drop.
      if (job->attached.fetch_sub(1) == 1) {
        lock.lock();
        detached_.notify_all();
      } else {
        lock.lock();
      }
    }
  }

  std::mutex passes_;
  std::mutex mutex_;
  std::condition_variable wake_, detached_;
  BandJob* job_ = nullptr;
  uint64_t generation_ = 0;
  std::vector<std::jthread> threads_;
};

BandWorkers& workers() {
  static BandWorkers pool;
  return pool;
}

}  // namespace

size_t pixelBandLimit() { return workers().limit(); }

size_t minimumRowsPerPixelBand(size_t bytesPerRow) {
  constexpr size_t kBandBytes = size_t{1} << 19;  // half a megabyte a band at least
  return std::max<size_t>(1, kBandBytes / std::max<size_t>(1, bytesPerRow));
}

size_t forEachPixelBand(size_t count, size_t minimum, void (*work)(void*, size_t, size_t, size_t), void* context) {
  if (count == 0) return 0;
  minimum = std::max<size_t>(1, minimum);
  if (count < 2 * minimum) {
    work(context, 0, 0, count);
    return 1;
  }
  BandWorkers& pool = workers();
  BandJob job;
  job.work = work;
  job.context = context;
  job.count = count;
  job.bands = std::min(pool.limit(), count / minimum);
  if (job.bands <= 1) {
    work(context, 0, 0, count);
    return 1;
  }
  pool.run(job);
  return job.bands;
}

}  // namespace tarnwick::base
