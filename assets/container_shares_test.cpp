// Shares of a mounted container: every thread's share is of the one
// container, and the container lives exactly as long as the last of them or
// the shares object.
#include "assets/container_shares.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "archives/byte_source.h"
#include "foundation/striped_shared_mutex.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

std::shared_ptr<AssetContainer> SmallZip(const std::string& bytes) {
  std::string error;
  std::shared_ptr<AssetContainer> container =
      OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "shares.zip", error);
  EXPECT_NE(container, nullptr) << error;
  return container;
}

TEST(ContainerSharesTest, SharesOutliveTheMountAndTheLastOneClosesTheArchive) {
  const std::string bytes = testing::MakeZipBytes({{"a.txt", "alpha", true}});
  std::shared_ptr<AssetContainer> container = SmallZip(bytes);
  ASSERT_NE(container, nullptr);
  const AssetContainer* const raw = container.get();
  const std::weak_ptr<AssetContainer> watch = container;

  // More threads than stripes: some take theirs from an owner another made.
  std::vector<std::shared_ptr<AssetContainer>> taken(kStripes + 4);
  {
    const ContainerShares shares(std::move(container));
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      threads.emplace_back([&, k] { taken[k] = shares.Take(); });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shares.Take().get(), raw);
  }
  for (const auto& share : taken) {
    ASSERT_EQ(share.get(), raw);
    EXPECT_TRUE(share->HasEntry("a.txt"));
  }
  EXPECT_FALSE(watch.expired()) << "the shares in use were let go with the mount";
  taken.resize(1);
  EXPECT_FALSE(watch.expired());
  taken.clear();
  EXPECT_TRUE(watch.expired()) << "the last share did not close the archive";

  // Nothing taken: the container goes with the shares object.
  std::shared_ptr<AssetContainer> unread = SmallZip(bytes);
  const std::weak_ptr<AssetContainer> unread_watch = unread;
  { const ContainerShares shares(std::move(unread)); }
  EXPECT_TRUE(unread_watch.expired());
  EXPECT_EQ(ContainerShares().Take(), nullptr);
}

}  // namespace
}  // namespace zr
