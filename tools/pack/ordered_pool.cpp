// The ordered pool: workers take items in order and the calling thread
// consumes them in the same order as each becomes ready.
#include "tools/pack/ordered_pool.h"

#include "foundation/platform.h"
#include "tools/pack/pack.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zr::pack {
namespace {

enum class State : unsigned char { kWaiting, kDone, kFailed, kThrew };

// Each thread sleeps on a condition of its own, and is woken only when what
// it waits for has happened: the consumer when the one item it waits for is
// done, a worker when used results made room. A wake-up on every change made
// the consumer switch in and out for nearly every item another was done with.
class Pool final {
 public:
  explicit Pool(const OrderedWork& work) : work_(work), states_(work.count, State::kWaiting) {}

  bool Run(std::size_t& failed, bool& threw) {
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < work_.threads; ++i) workers.emplace_back([this] { Work(); });
    const bool ok = Consume(failed, threw);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers) worker.join();
    return ok;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stop_ && next_ < work_.count && !Admits(next_)) {
        ++waiting_workers_;
        room_.wait(lock, [this] { return stop_ || next_ >= work_.count || Admits(next_); });
        --waiting_workers_;
      }
      if (stop_ || next_ >= work_.count) return;
      const std::size_t item = next_++;
      in_flight_ += work_.weight(item);
      lock.unlock();
      State state = State::kFailed;
      try {
        if (work_.produce(item)) state = State::kDone;
      } catch (...) {
        state = State::kThrew;
      }
      lock.lock();
      states_[item] = state;
      if (item == awaited_) {
        lock.unlock();
        ready_.notify_one();
        lock.lock();
      }
    }
  }

  // Whether `item` may start while the results before it wait to be used.
  bool Admits(std::size_t item) const { return in_flight_ == 0 || in_flight_ + work_.weight(item) <= work_.budget; }

  bool Consume(std::size_t& failed, bool& threw) {
    for (std::size_t item = 0; item < work_.count; ++item) {
      State state;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_ = item;
        ready_.wait(lock, [&] { return states_[item] != State::kWaiting; });
        state = states_[item];
      }
      const bool ok = state == State::kDone && work_.consume(item);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_ -= work_.weight(item);
        wake = waiting_workers_ > 0;
      }
      if (wake) room_.notify_all();
      if (!ok) {
        failed = item;
        threw = state == State::kThrew;
        return false;
      }
    }
    return true;
  }

  const OrderedWork& work_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the awaited item is done
  std::condition_variable room_;   // in_flight_ went down
  std::vector<State> states_;      // guarded by mutex_
  std::size_t next_ = 0;           // the next item to produce; guarded by mutex_
  std::size_t awaited_ = 0;        // the item the consumer waits for; guarded by mutex_
  std::uint64_t in_flight_ = 0;    // weight produced or being produced, not yet consumed; guarded by mutex_
  unsigned waiting_workers_ = 0;   // workers asleep on room_; guarded by mutex_
  bool stop_ = false;              // guarded by mutex_
};

}  // namespace

bool RunInOrder(const OrderedWork& work, std::size_t& failed, bool& threw) {
  threw = false;
  if (work.threads > 1 && work.count > 1) return Pool(work).Run(failed, threw);
  for (std::size_t item = 0; item < work.count; ++item) {
    bool ok = false;
    try {
      ok = work.produce(item);
    } catch (...) {
      threw = true;
    }
    if (!ok || !work.consume(item)) {
      failed = item;
      return false;
    }
  }
  return true;
}

bool PackInOrder(const std::vector<SourceFile>& files, const CreateOptions& options, const PackStep& encode,
                 const PackStep& write, std::string& error) {
  // Files read and compressed ahead of the writing hold at most this much.
  constexpr std::uint64_t kBudget = 256u << 20;
  std::vector<std::string> errors(files.size());
  Progress progress(files.size());
  OrderedWork work;
  work.count = files.size();
  work.threads = options.threads == 0 ? PackThreads() : options.threads;
  work.budget = kBudget;
  work.weight = [&files](std::size_t item) { return files[item].size; };
  work.produce = [&](std::size_t item) { return encode(item, errors[item]); };
  work.consume = [&](std::size_t item) {
    progress.Step(item + 1, files[item].name);
    return write(item, error);
  };
  std::size_t failed = 0;
  bool threw = false;
  if (RunInOrder(work, failed, threw)) {
    progress.Finish();
    return true;
  }
  // A failed write has set `error` already.
  if (threw) {
    error = files[failed].name + ": not enough memory";
  } else if (!errors[failed].empty()) {
    error = errors[failed];
  }
  return false;
}

unsigned PackThreads() { return platform::UsableProcessorCount(); }

}  // namespace zr::pack
