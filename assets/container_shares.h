// Shares of a mounted archive's container for the reads that go on after the
// asset-system lock is released.
#pragma once

#include <memory>

#include "archives/container.h"

namespace zr {

// Hands out shares of one container counted on one owner per thread stripe,
// each owner with a count of its own, so that reads on several threads do not
// all count on the container's one control block. Each owner holds the
// container: the last read of an unmounted archive still closes it.
class ContainerShares final {
 public:
  ContainerShares();
  explicit ContainerShares(std::shared_ptr<AssetContainer> container);
  ~ContainerShares();
  ContainerShares(ContainerShares&&) noexcept;
  ContainerShares& operator=(ContainerShares&&) noexcept;

  // A share counted on this thread's owner, made by the stripe's first read;
  // one of the container itself when that owner cannot be made. Null for a
  // default-constructed one.
  std::shared_ptr<AssetContainer> Take() const;

 private:
  struct Owners;
  std::unique_ptr<Owners> owners_;
};

}  // namespace zr
