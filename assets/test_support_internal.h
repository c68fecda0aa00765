// Helpers shared by the asset system's tests: a warning recorder and a fixture
// that leaves the process-wide registry as empty as it found it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "assets/registry_test_helper.h"
#include "assets/source_mounts.h"
#include "foundation/log.h"

namespace zr::testing {

// Records every log entry while alive; restores the default sink afterwards.
// Safe to use from several threads.
class LogRecorder final {
 public:
  LogRecorder() { SetLogHook(&LogRecorder::Hook, this); }
  ~LogRecorder() { SetLogHook(nullptr, nullptr); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> warnings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return warnings_;
  }
  std::size_t entry_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
  }

 private:
  static void Hook(const char* message, int level, const char*, void* user) {
    auto* self = static_cast<LogRecorder*>(user);
    std::lock_guard<std::mutex> guard(self->mutex_);
    ++self->entries_;
    if (level == kLogWarning) self->warnings_.push_back(message);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::size_t entries_ = 0;
};

// Each test starts from an empty registry and must close its handles; the
// mounts it leaves behind are removed here so one failure does not cascade.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegistryTestHelper::Folders().empty());
    ASSERT_TRUE(RegistryTestHelper::Archives().empty());
    ASSERT_EQ(RegistryTestHelper::OpenHandleCount(), 0u);
  }

  void TearDown() override {
    ClearAssetsFolderResolver();
    UnmountAllSources();
    for (const auto& folder : RegistryTestHelper::Folders()) {
      UnmountAssetsFolder(folder.kind == FolderMountKind::kDirectory ? folder.path.c_str() : folder.key.c_str());
    }
    for (const auto& archive : RegistryTestHelper::Archives()) UnmountArchive(archive.path.c_str());
    EXPECT_TRUE(RegistryTestHelper::Folders().empty()) << "a folder key that is not normalised";
    EXPECT_EQ(RegistryTestHelper::OpenHandleCount(), 0u) << "the test left a handle open";
  }

  static std::vector<std::string> FolderKeys() {
    std::vector<std::string> keys;
    for (const auto& folder : RegistryTestHelper::Folders()) keys.push_back(folder.key);
    return keys;
  }
};

// The whole content of a reader from its position, read in steps of `step` bytes.
inline std::string ReadAll(Reader& reader, std::size_t step = 4096) {
  std::string out;
  std::string chunk(step, '\0');
  for (;;) {
    std::size_t got = 0;
    ReadError error;
    if (!reader.Read(chunk.data(), chunk.size(), got, error)) ADD_FAILURE() << error.text;
    if (got == 0) return out;
    out.append(chunk, 0, got);
  }
}

// The whole content of an open handle, read in steps of `step` bytes.
inline std::string ReadAll(AssetHandle handle, std::size_t step = 4096) {
  std::string out;
  std::string chunk(step, '\0');
  for (;;) {
    const std::size_t got = ReadAssetHandle(handle, chunk.data(), chunk.size());
    if (got == 0) return out;
    out.append(chunk, 0, got);
  }
}

}  // namespace zr::testing
