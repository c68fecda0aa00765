// A FIFO planted in the save folder under a log's name: an append is refused
// at once instead of waiting for a reader that never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "foundation/platform.h"
#include "foundation/save_folder.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

TEST(SaveFolderFifo, AnAppendToAFifoIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  const std::string fifo = dir.Join("game.log");
  if (!testing::TryCreateFifo(fifo)) GTEST_SKIP() << "no FIFOs here";
  const SaveFolder folder(dir.path());
  std::string error;
  auto append = std::async(std::launch::async, [&] { return folder.Append("game.log", "line\n", error); });
  if (append.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the append waited for a reader";
    std::ifstream reader(fifo);  // lets the blocked open go on
    append.wait();
    return;
  }
  EXPECT_FALSE(append.get());
  EXPECT_EQ(error, "failed to write save 'game.log': " + platform::ErrorText(EINVAL));
}

}  // namespace
}  // namespace zr
