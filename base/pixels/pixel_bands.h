#pragma once
// Large pixel passes (a frame compared with the shown picture, a changed picture copied) are
// bound by memory, and one core reads and writes memory at a fraction of what the machine
// can. Such a pass is cut into bands of rows that a few worker threads and the calling thread
// run side by side; the call returns once every band is done, so to its caller the pass is as
// synchronous as a loop. The bands must touch disjoint memory.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace tarnwick::base {

// The most bands a pass is cut into: the worker threads and the caller.
size_t pixelBandLimit();

// Runs `work(band, first, last)` for the bands [first, last) of [0, count), one band per
// `minimum` items at least and at most pixelBandLimit() bands, numbered from 0. Returns the
// number of bands run (0 when count is 0). A count below 2 * minimum runs as one band on the
// calling thread.
size_t forEachPixelBand(size_t count, size_t minimum, void (*work)(void* context, size_t band, size_t first, size_t last),
                        void* context);

template <typename Work>
size_t forEachPixelBand(size_t count, size_t minimum, Work&& work) {
  return forEachPixelBand(
      count, minimum,
      [](void* context, size_t band, size_t first, size_t last) { (*static_cast<std::remove_reference_t<Work>*>(context))(band, first, last); },
      static_cast<void*>(&work));
}

// Bands of rows for a pass over `bytesPerRow` bytes a row: passes under a megabyte stay on
// the calling thread, where waking the workers would cost more than it saves.
size_t minimumRowsPerPixelBand(size_t bytesPerRow);

}  // namespace tarnwick::base
