/*
 * Spreads the reference counting of one container over several control blocks. Take picks the
 * owner of the calling thread's stripe, has the first caller there build a holder, and hands out
 * copies of that owner's share. The holder keeps the container alive, so shares already taken
 * outlast this object.
 */
#include "assets/container_shares.h"

#include <array>
#include <mutex>
#include <new>

#include "foundation/striped_shared_mutex.h"

namespace zr {
namespace {

// An owner's count lives in the control block of this holder: a line of its
// own for each.
struct alignas(kStripeLine) Holder {
  explicit Holder(std::shared_ptr<AssetContainer> c) : container(std::move(c)) {}
  std::shared_ptr<AssetContainer> container;
};

}  // namespace

struct ContainerShares::Owners {
  struct Owner {
    std::once_flag made;
    std::shared_ptr<AssetContainer> share;  // aliases the holder: counts on it
  };
  explicit Owners(std::shared_ptr<AssetContainer> c) : container(std::move(c)) {}
  const std::shared_ptr<AssetContainer> container;
  std::array<Owner, kStripes> owners;
};

ContainerShares::ContainerShares() = default;
ContainerShares::ContainerShares(std::shared_ptr<AssetContainer> container)
    : owners_(container != nullptr ? std::make_unique<Owners>(std::move(container)) : nullptr) {}
ContainerShares::~ContainerShares() = default;
ContainerShares::ContainerShares(ContainerShares&&) noexcept = default;
ContainerShares& ContainerShares::operator=(ContainerShares&&) noexcept = default;

std::shared_ptr<AssetContainer> ContainerShares::Take() const {
  if (owners_ == nullptr) return nullptr;
  Owners::Owner& owner = owners_->owners[ThisThreadsStripe()];
  try {
    std::call_once(owner.made, [&] {
      auto holder = std::make_shared<Holder>(owners_->container);
      // The aliasing constructor points at the container but counts on the holder's control block.
      owner.share = std::shared_ptr<AssetContainer>(holder, holder->container.get());
    });
  } catch (const std::bad_alloc&) {
    // A throw leaves the once_flag unset, so the next Take on this stripe tries again.
    return owners_->container;
  }
  return owner.share;
}

}  // namespace zr
