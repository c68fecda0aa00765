// Work on many items at once whose results must be used in order: each
// file of a pack is read and compressed on any core, and written to the
// archive in name order, so the bytes are those of a run on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr::pack {

struct OrderedWork {
  std::size_t count = 0;
  unsigned threads = 1;  // 1 or less: everything on the calling thread
  // Produced results not yet consumed weigh at most this much (except that
  // one item is always let through, whatever it weighs).
  std::uint64_t budget = 0;
  std::function<std::uint64_t(std::size_t item)> weight;
  // Makes item `item`'s result; on any thread, at most once per item, never
  // twice at once for one item. False (or an exception) for a failure.
  std::function<bool(std::size_t item)> produce;
  // Uses item `item`'s result, on the calling thread, in order 0, 1, ...,
  // each only after its produce returned true.
  std::function<bool(std::size_t item)> consume;
};

// Runs `work`. False at the first item, in order, whose produce or consume
// failed: the items after it are never consumed (some may have been
// produced). Every thread has ended when it returns. `failed` receives the
// item that failed, and whether its produce threw.
bool RunInOrder(const OrderedWork& work, std::size_t& failed, bool& threw);

// Threads for packing: one per processor this process may run on.
unsigned PackThreads();

}  // namespace zr::pack
