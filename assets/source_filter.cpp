// The filter over mounted archive sources' names: two bits per name out of
// at least sixteen, so about one miss in seventy still probes the archives.
#include "assets/source_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zr {
namespace {

constexpr std::size_t kBitsPerName = 16;
constexpr std::size_t kFewestBits = 4096;

void Mix(std::uint64_t& hash, std::uint64_t word) {
  hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 32;
}

// Word at a time over `text`, into `hash`.
void MixText(std::uint64_t& hash, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    Mix(hash, word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    Mix(hash, word);
  }
}

}  // namespace

std::uint64_t HashSourceName(std::string_view name) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  MixText(hash, name);
  hash *= 0xC4CEB9FE1A85EC53ull;
  return hash ^ hash >> 29;
}

void SourceNameFilter::Insert(std::uint64_t hash) {
  const std::size_t first = hash & mask_;
  const std::size_t second = (hash >> 32) & mask_;
  words_[first >> 6] |= std::uint64_t{1} << (first & 63);
  words_[second >> 6] |= std::uint64_t{1} << (second & 63);
  ++names_;
}

void SourceNameFilter::Resize(std::size_t names) {
  const std::size_t bits = std::max(kFewestBits, std::bit_ceil(names * kBitsPerName));
  words_.assign(bits / 64, 0);
  mask_ = bits - 1;
  names_ = 0;
}

void SourceNameFilter::Add(const std::vector<std::uint64_t>& added,
                           const std::vector<const std::vector<std::uint64_t>*>& all) {
  if ((names_ + added.size()) * kBitsPerName > mask_ + 1) {
    Rebuild(all);
    return;
  }
  for (const std::uint64_t hash : added) Insert(hash);
}

void SourceNameFilter::Rebuild(const std::vector<const std::vector<std::uint64_t>*>& all) {
  std::size_t names = 0;
  for (const auto* hashes : all) names += hashes->size();
  if (names == 0) {
    words_.clear();
    mask_ = 0;
    names_ = 0;
    return;
  }
  // Room for twice as many, so that mounting one source after another
  // refills the filter only now and then.
  Resize(names * 2);
  for (const auto* hashes : all) {
    for (const std::uint64_t hash : *hashes) Insert(hash);
  }
}

}  // namespace zr
