// Many threads mounting, looking up and reading at once. Every source that
// holds a name holds the same bytes for it, so each successful read can be
// checked exactly whatever the interleaving; the assertions about existence
// are made only for sources that the asking thread alone mounts and unmounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "assets/registry_test_helper.h"
#include "assets/test_support_internal.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

constexpr int kThreads = 8;
constexpr int kSteps = 400;
constexpr int kSharedEntries = 12;
constexpr int kOwnFiles = 4;

// Bytes that depend on the name, of a length that varies with it.
std::string ContentOf(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  std::string out(200 + h % 9000, '\0');
  for (char& c : out) {
    h = h * 1103515245u + 12345u;
    c = static_cast<char>(h >> 16);
  }
  return out;
}

std::string SharedEntry(int i) { return "s/" + std::to_string(i) + ".txt"; }
std::string OwnFile(int thread, int i) { return "d" + std::to_string(thread) + "_" + std::to_string(i) + ".txt"; }
std::string VirtualFolder(int thread) { return "virt" + std::to_string(thread); }

// The zip's entries under s/ are seen through each thread's archive-backed
// folder "virt<k>" without the prefix.
AssetsFolderResolver MakeResolver(const std::string& zip) {
  return [zip](const std::string& requested, AssetsFolderResolution& out) {
    if (requested.rfind("virt", 0) != 0) return false;
    out.folder = requested;
    out.archive = zip;
    out.prefix = "s";
    return true;
  };
}

class Worker {
 public:
  Worker(int index, const testing::TempDir& dir, const std::string& zip)
      : index_(index), random_(static_cast<std::uint32_t>(index) * 7919u + 1u), zip_(zip),
        own_dir_(dir.Join("t" + std::to_string(index))), virt_(VirtualFolder(index)) {}

  void Run() {
    for (int step = 0; step < kSteps; ++step) {
      switch (Pick(8)) {
        case 0: ToggleOwnDirectory(); break;
        case 1: ToggleOwnVirtualFolder(); break;
        case 2: ToggleSharedArchive(); break;
        case 3: ReadOwnFile(); break;
        case 4: ReadThroughVirtualFolder(); break;
        case 5: ReadSharedEntry(); break;
        case 6: CheckHeldHandle(); break;
        case 7: if (Pick(10) == 0) SetAssetsFolderResolver(MakeResolver(zip_)); break;
      }
    }
    if (held_ != InvalidAssetHandle) CheckHeldHandle();
    if (dir_mounted_) ToggleOwnDirectory();
    if (virt_mounted_) ToggleOwnVirtualFolder();
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  void Check(bool ok, const std::string& what) {
    if (!ok && failures_.size() < 10) failures_.push_back("thread " + std::to_string(index_) + ": " + what);
  }

  // Reads a whole handle in uneven chunks and compares it with `expected`.
  void CheckHandle(AssetHandle h, const std::string& expected, const std::string& what) {
    Check(AssetHandleSize(h) == expected.size(), what + ": size");
    std::string got;
    std::string chunk(4096, '\0');
    for (;;) {
      const std::size_t n = ReadAssetHandle(h, chunk.data(), 1 + static_cast<std::size_t>(Pick(4096)));
      if (n == 0) break;
      got.append(chunk, 0, n);
    }
    Check(got == expected, what + ": content");
  }

  void ToggleOwnDirectory() {
    if (dir_mounted_) {
      UnmountAssetsFolder(own_dir_.c_str());
    } else {
      Check(MountAssetsFolder(own_dir_.c_str()), "mount own directory");
    }
    dir_mounted_ = !dir_mounted_;
  }

  void ToggleOwnVirtualFolder() {
    if (virt_mounted_) {
      UnmountAssetsFolder(virt_.c_str());
    } else {
      Check(MountAssetsFolder(virt_.c_str()), "mount own archive-backed folder");
    }
    virt_mounted_ = !virt_mounted_;
  }

  // Any thread may mount or unmount the shared archive at any time, so the
  // results say nothing here; the reads check what they find.
  void ToggleSharedArchive() {
    if (Pick(2) == 0) {
      MountArchive(zip_.c_str());
    } else {
      UnmountArchive(zip_.c_str());
    }
  }

  void ReadOwnFile() {
    const std::string name = OwnFile(index_, Pick(kOwnFiles));
    Check(AssetExists(name.c_str()) == dir_mounted_, "exists " + name);
    // A load of a missing asset warns, so only ask while the folder is mounted.
    if (dir_mounted_) Check(LoadAssetText(name.c_str()) == ContentOf(name), "load " + name);
  }

  void ReadThroughVirtualFolder() {
    const int i = Pick(kSharedEntries);
    const std::string name = std::to_string(i) + ".txt";
    // Other threads' folders show the same entries, so only a mounted own
    // folder promises that the open succeeds.
    const AssetHandle h = OpenAssetHandle(name.c_str(), !virt_mounted_);
    if (virt_mounted_) Check(h != InvalidAssetHandle, "open " + name);
    if (h == InvalidAssetHandle) return;
    CheckHandle(h, ContentOf(SharedEntry(i)), name);
    if (held_ == InvalidAssetHandle && Pick(2) == 0) {
      held_ = h;  // read again later, after mounts have changed
      held_entry_ = SharedEntry(i);
    } else {
      CloseAndCheckStale(h);
    }
  }

  void ReadSharedEntry() {
    const std::string name = SharedEntry(Pick(kSharedEntries));
    const AssetHandle h = OpenAssetHandle(name.c_str(), true);
    if (h == InvalidAssetHandle) return;
    CheckHandle(h, ContentOf(name), name);
    CloseAndCheckStale(h);
  }

  void CheckHeldHandle() {
    if (held_ == InvalidAssetHandle) return;
    // A record owns its bytes: the read position is at the end, and the size
    // is unchanged whatever was unmounted since.
    char byte;
    Check(ReadAssetHandle(held_, &byte, 1) == 0, "held handle at its end");
    Check(AssetHandleSize(held_) == ContentOf(held_entry_).size(), "held handle size");
    CloseAndCheckStale(held_);
    held_ = InvalidAssetHandle;
  }

  void CloseAndCheckStale(AssetHandle h) {
    CloseAssetHandle(h);
    Check(AssetHandleSize(h) == 0, "closed handle is stale");
    CloseAssetHandle(h);
  }

  const int index_;
  std::mt19937 random_;
  const std::string zip_;
  const std::string own_dir_;
  const std::string virt_;
  bool dir_mounted_ = false;
  bool virt_mounted_ = false;
  AssetHandle held_ = InvalidAssetHandle;
  std::string held_entry_;
  std::vector<std::string> failures_;
};

// Lets threads start together. Not std::latch: GCC 12's atomic waits can miss
// a wake-up where the system has no futex (the Windows build hung on it).
class StartGate {
 public:
  explicit StartGate(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

TEST(AssetConcurrencyTest, ThreadsMountLookUpAndReadAtOnce) {
  testing::TempDir dir;
  std::vector<testing::ZipEntrySpec> entries;
  for (int i = 0; i < kSharedEntries; ++i) {
    entries.push_back({SharedEntry(i), ContentOf(SharedEntry(i)), /*deflate=*/i % 2 == 0});
  }
  const std::string zip = dir.WriteFile("shared.zip", testing::MakeZipBytes(entries));
  for (int k = 0; k < kThreads; ++k) {
    for (int i = 0; i < kOwnFiles; ++i) {
      dir.WriteFile("t" + std::to_string(k) + "/" + OwnFile(k, i), ContentOf(OwnFile(k, i)));
    }
  }

  testing::LogRecorder log;
  SetAssetsFolderResolver(MakeResolver(zip));
  std::vector<Worker> workers;
  for (int k = 0; k < kThreads; ++k) workers.emplace_back(k, dir, zip);
  StartGate start(kThreads);
  std::vector<std::thread> threads;
  for (Worker& worker : workers) {
    threads.emplace_back([&start, &worker] {
      start.ArriveAndWait();
      worker.Run();
    });
  }
  for (std::thread& thread : threads) thread.join();

  ClearAssetsFolderResolver();
  UnmountArchive(zip.c_str());
  for (const Worker& worker : workers) {
    for (const std::string& failure : worker.failures()) ADD_FAILURE() << failure;
  }
  EXPECT_TRUE(log.warnings().empty()) << log.warnings().front();
  EXPECT_TRUE(RegistryTestHelper::Folders().empty());
  EXPECT_TRUE(RegistryTestHelper::Archives().empty());
  EXPECT_EQ(RegistryTestHelper::OpenHandleCount(), 0u);
}

// A container that passes every call to a real one and notes whether the
// reads and decodes run while the calling thread holds the asset-system lock.
class WatchedContainer final : public AssetContainer {
 public:
  explicit WatchedContainer(std::shared_ptr<AssetContainer> inner)
      : AssetContainer(inner->kind, inner->path), inner_(std::move(inner)) {}

  bool FindEntry(std::string_view name, EntryRecord& record) const override {
    return inner_->FindEntry(name, record);
  }
  using AssetContainer::Read;
  bool Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const override {
    Note();
    return inner_->Read(record, room, error);
  }
  std::unique_ptr<Reader> Open(const EntryRecord& record, ReadError& error) const override;
  void ForEachEntry(const EntryVisitor& visit) const override { inner_->ForEachEntry(visit); }

  void Note() const {
    reads_++;
    if (RegistryTestHelper::LockHeldHere()) reads_under_lock_++;
  }
  int reads() const { return reads_; }
  int reads_under_lock() const { return reads_under_lock_; }

 private:
  std::shared_ptr<AssetContainer> inner_;
  mutable std::atomic<int> reads_{0};
  mutable std::atomic<int> reads_under_lock_{0};
};

class WatchedReader final : public Reader {
 public:
  WatchedReader(std::unique_ptr<Reader> inner, const WatchedContainer& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  std::uint64_t Size() const override { return inner_->Size(); }
  std::uint64_t Position() const override { return inner_->Position(); }
  bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError& error) override {
    owner_.Note();
    return inner_->Read(buffer, count, got, error);
  }
  bool Seek(std::uint64_t position, ReadError& error) override {
    owner_.Note();
    return inner_->Seek(position, error);
  }

 private:
  std::unique_ptr<Reader> inner_;
  const WatchedContainer& owner_;
};

std::unique_ptr<Reader> WatchedContainer::Open(const EntryRecord& record, ReadError& error) const {
  Note();
  std::unique_ptr<Reader> reader = inner_->Open(record, error);
  if (reader == nullptr) return nullptr;
  return std::make_unique<WatchedReader>(std::move(reader), *this);
}

// What a reader gives when read to its end in pieces of `step` bytes; the
// reason when a read fails.
std::string ReadThrough(Reader& reader, std::size_t step) {
  std::string out;
  std::string piece(step, '\0');
  for (;;) {
    std::size_t got = 0;
    ReadError error;
    if (!reader.Read(piece.data(), piece.size(), got, error)) return "failed: " + error.text;
    if (got == 0) return out;
    out.append(piece, 0, got);
  }
}


// Threads read every entry of one archive, whole and streamed, and a folder's
// files: no read or decode runs under the asset-system lock, and every byte
// arrives intact.
TEST(AssetConcurrencyTest, ThreadsReadOneArchiveOutsideTheLock) {
  constexpr int kEntries = 48;
  std::vector<testing::ZipEntrySpec> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back({SharedEntry(i), ContentOf(SharedEntry(i)), i % 3 != 0});
  const std::string bytes = testing::MakeZipBytes(entries);
  std::string error;
  std::shared_ptr<AssetContainer> inner =
      OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "watched.zip", error);
  ASSERT_NE(inner, nullptr) << error;
  const auto watched = std::make_shared<WatchedContainer>(inner);
  RegistryTestHelper::MountContainer("watched.zip", watched);
  testing::TempDir dir;
  for (int i = 0; i < kOwnFiles; ++i) dir.WriteFile("folder/" + OwnFile(0, i), ContentOf(OwnFile(0, i)));
  ASSERT_TRUE(MountAssetsFolder(dir.Join("folder").c_str()));

  // The folder files' positional reads are watched through the read seam,
  // set before the threads start and cleared after they end.
  std::atomic<int> file_reads{0};
  std::atomic<int> file_reads_under_lock{0};
  platform::SetReadFault([&](std::int64_t, std::size_t) {
    file_reads++;
    if (RegistryTestHelper::LockHeldHere()) file_reads_under_lock++;
    return 0;
  });
  testing::LogRecorder log;
  std::vector<std::vector<std::string>> failures(kThreads);
  StartGate start(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      start.ArriveAndWait();
      for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < kEntries + kOwnFiles; ++n) {
          const int i = (n + k * 7) % (kEntries + kOwnFiles);
          const std::string name = i < kEntries ? SharedEntry(i) : OwnFile(0, i - kEntries);
          const std::string expected = ContentOf(name);
          std::string got;
          if ((i + k + round) % 2 == 0) {
            got = LoadAssetText(name.c_str());
          } else {
            FoundAsset found;
            AssetError why;
            if (FindAsset({name}, AssetUse::kStream, false, found, why) != AssetFind::kFound) {
              failures[k].push_back(name + ": " + why.text);
              continue;
            }
            got = ReadThrough(*found.reader, 1000 + 37 * k);
          }
          if (got != expected) failures[k].push_back(name + " read wrong (" + std::to_string(got.size()) + " bytes)");
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  platform::SetReadFault(nullptr);
  UnmountAssetsFolder(dir.Join("folder").c_str());
  UnmountArchive("watched.zip");

  for (const auto& thread_failures : failures) {
    for (const std::string& failure : thread_failures) ADD_FAILURE() << failure;
  }
  EXPECT_GT(watched->reads(), kThreads * kEntries);
  EXPECT_EQ(watched->reads_under_lock(), 0) << "a read or decode ran under the asset-system lock";
  EXPECT_GT(file_reads.load(), kThreads * kOwnFiles);
  EXPECT_EQ(file_reads_under_lock.load(), 0) << "a folder file was read under the asset-system lock";
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(RegistryTestHelper::OpenHandleCount(), 0u);
}

// A container whose look-ups each wait, for at most a few seconds, until
// `expected` threads are inside one at the same time: only look-ups that
// share the asset-system lock ever meet there.
class RendezvousContainer final : public AssetContainer {
 public:
  RendezvousContainer(std::shared_ptr<AssetContainer> inner, int expected)
      : AssetContainer(inner->kind, inner->path), inner_(std::move(inner)), expected_(expected) {}

  bool FindEntry(std::string_view name, EntryRecord& record) const override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++inside_ >= expected_) {
        met_ = true;
        all_in_.notify_all();
      }
      all_in_.wait_for(lock, std::chrono::seconds(2), [this] { return met_; });
      --inside_;
    }
    return inner_->FindEntry(name, record);
  }
  using AssetContainer::Read;
  bool Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const override {
    return inner_->Read(record, room, error);
  }
  std::unique_ptr<Reader> Open(const EntryRecord& record, ReadError& error) const override {
    return inner_->Open(record, error);
  }
  void ForEachEntry(const EntryVisitor& visit) const override { inner_->ForEachEntry(visit); }

  bool met() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return met_;
  }

 private:
  std::shared_ptr<AssetContainer> inner_;
  const int expected_;
  mutable std::mutex mutex_;
  mutable std::condition_variable all_in_;
  mutable int inside_ = 0;  // threads in FindEntry now
  mutable bool met_ = false;
};

// Finds on several threads run at the same time, whichever call makes them
// (exists, a whole read, an open), and each still gets its own answer.
TEST(AssetConcurrencyTest, LookUpsOnSeveralThreadsRunTogether) {
  constexpr int kLookingThreads = 4;
  std::vector<testing::ZipEntrySpec> entries;
  for (int i = 0; i < kLookingThreads; ++i) entries.push_back({SharedEntry(i), ContentOf(SharedEntry(i)), true});
  const std::string bytes = testing::MakeZipBytes(entries);
  std::string error;
  std::shared_ptr<AssetContainer> inner =
      OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "meeting.zip", error);
  ASSERT_NE(inner, nullptr) << error;
  const auto meeting = std::make_shared<RendezvousContainer>(inner, kLookingThreads);
  RegistryTestHelper::MountContainer("meeting.zip", meeting);

  std::vector<std::string> failures(kLookingThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kLookingThreads; ++k) {
    threads.emplace_back([&, k] {
      const std::string name = SharedEntry(k);
      switch (k % 3) {
        case 0:
          if (!AssetExists(name.c_str())) failures[k] = name + " not found";
          break;
        case 1:
          if (LoadAssetText(name.c_str()) != ContentOf(name)) failures[k] = name + " read wrong";
          break;
        case 2: {
          const AssetHandle handle = OpenAssetHandle(name.c_str(), false);
          if (handle == InvalidAssetHandle || testing::ReadAll(handle) != ContentOf(name)) {
            failures[k] = name + " streamed wrong";
          }
          CloseAssetHandle(handle);
          break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  UnmountArchive("meeting.zip");

  EXPECT_TRUE(meeting->met()) << "a look-up waited for another to end";
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace zr
