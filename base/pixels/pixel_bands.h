#pragma once
// Large pixel passes (a frame compared with the shown picture, a changed picture copied) are
// bound by memory, and one core reads and writes memory at a fraction of what the machine
// can. Such a pass is cut into bands of rows that a few worker threads and the calling thread
// run side by side; the call returns once every band is done, so to its caller the pass is as
// synchronous as a loop. The bands must touch disjoint memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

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

// The box around the changed parts of a pass's rows: columns [left, right), rows [top, bottom).
struct ChangedBox {
  size_t left = SIZE_MAX, right = 0, top = SIZE_MAX, bottom = 0;

  bool empty() const { return top == SIZE_MAX; }
  void addRow(size_t row, size_t first, size_t last) {
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, row);
    bottom = std::max(bottom, row + 1);
  }
  void add(const ChangedBox& other) {
    if (other.empty()) return;
    left = std::min(left, other.left);
    right = std::max(right, other.right);
    top = std::min(top, other.top);
    bottom = std::max(bottom, other.bottom);
  }
};

// Runs `changeOf(row)` for every row of [0, rows) in bands of at least `minimum` rows (see
// forEachPixelBand); it returns the row's changed columns as a pair [first, last), first == last
// when none changed. Each band keeps its own box; the boxes are united once every band is done.
template <typename ChangeOf>
ChangedBox changedBoxInBands(size_t rows, size_t minimum, ChangeOf&& changeOf) {
  std::vector<ChangedBox> boxes(pixelBandLimit());
  const size_t bands = forEachPixelBand(rows, minimum, [&](size_t band, size_t first, size_t last) {
    ChangedBox box;
    for (size_t row = first; row < last; ++row) {
      const auto [from, to] = changeOf(row);
      if (from < to) box.addRow(row, from, to);
    }
    boxes[band] = box;
  });
  ChangedBox all;
  for (size_t band = 0; band < bands; ++band) all.add(boxes[band]);
  return all;
}

}  // namespace tarnwick::base
