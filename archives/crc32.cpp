// CRC-32 by carry-less multiplication where the CPU has it (512-bit registers
// where it has those too), zlib otherwise.
//
// The idea: read the data as one polynomial over GF(2) and keep only its
// remainder mod P. A 16-byte lane H*x^64 + L (H = its first 8 bytes, which
// carry the higher powers in this reflected CRC) that lies d bits before a
// later lane has the same remainder as H*(x^(d+64) mod P) + L*(x^d mod P)
// placed on that later lane, and those two products fit in 128 bits. So the
// loop keeps four lanes and moves each 64 bytes (d = 512) forward at a time;
// the four are then moved onto the last one (d = 128), the 128-bit result is
// multiplied by x^32 and reduced to 96, then 64 bits, and Barrett reduction
// gives the final 32 bits.
//
// Every constant is computed below from the polynomial: x^n mod P, or
// floor(x^64 / P) for Barrett. They are stored reflected as 33-bit values
// (bit 32 is x^0), and a carry-less product of a 64-bit lane half with such
// a value comes out as the reflected 96-bit product. Read as a 128-bit lane,
// that is the product times x^32, hence the lane constants x^(d+32) and
// x^(d-32) instead of x^(d+64) and x^d.
#include "archives/crc32.h"

#include <zlib.h>

#include "archives/crc32_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zr {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320;  // reflected, x^32 implied

// x^n mod P, reflected: bit 31 is x^0, so multiplying by x shifts right.
constexpr std::uint32_t XPowMod(unsigned n) {
  std::uint32_t r = 0x80000000u;
  for (; n > 0; --n) r = (r >> 1) ^ ((r & 1) ? kPoly : 0);
  return r;
}

constexpr std::uint64_t Reverse(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// floor(x^64 / P) by long division, in normal bit order (bit 32 is x^32).
constexpr std::uint64_t BarrettQuotient() {
  const std::uint64_t poly = Reverse(kPoly, 32) | (std::uint64_t{1} << 32);
  std::uint64_t quotient = 0;
  std::uint64_t rem = 0;
  for (int degree = 64; degree >= 0; --degree) {
    rem = (rem << 1) | (degree == 64 ? 1 : 0);
    quotient <<= 1;
    if (rem >> 32) {
      rem ^= poly;
      quotient |= 1;
    }
  }
  return quotient;
}

// x^n mod P as a 33-bit reflected operand.
constexpr long long Operand(unsigned n) { return static_cast<long long>(std::uint64_t{XPowMod(n)} << 1); }

constexpr long long kMu = static_cast<long long>(Reverse(BarrettQuotient(), 33));
constexpr long long kP = static_cast<long long>((std::uint64_t{kPoly} << 1) | 1);

static_assert(XPowMod(32) == kPoly, "x^32 mod P is P without its x^32 term");
static_assert(BarrettQuotient() >> 32 == 1, "floor(x^64 / P) has degree 32");

#if defined(__x86_64__)
// Asked of the CPU on the first CRC, not at load: libgcc's feature probe
// (__builtin_cpu_supports) runs in every process that links it, at start-up,
// and each cpuid there traps to the hypervisor on a virtual machine.

// Leaf 1, which every x86-64 processor has: all the narrow folding needs.
struct BasicFeatures {
  bool pclmul = false;
  bool sse41 = false;
  bool xsave_enabled = false;
};

BasicFeatures ReadBasicFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  return {(ecx & bit_PCLMUL) != 0, (ecx & bit_SSE4_1) != 0, (ecx & bit_OSXSAVE) != 0};
}

// Asked once for both questions below; each cpuid costs microseconds there,
// so the wide path's leaves are asked only when data long enough for it
// comes.
const BasicFeatures& Basic() {
  static const BasicFeatures basic = ReadBasicFeatures();
  return basic;
}

#define ZR_CLMUL __attribute__((target("pclmul,sse4.1")))

ZR_CLMUL __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// `lane` moved d bits forward onto `next`; `k` holds x^(d+32) mod P in its
// low half and x^(d-32) mod P in its high half.
ZR_CLMUL __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i high_powers = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i low_powers = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high_powers, low_powers), next);
}

// The CRC register for data whose remainder is that of `lane`, i.e.
// lane * x^32 mod P.
ZR_CLMUL std::uint32_t Reduce(__m128i lane) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // H * (x^96 mod P) + L * x^32: 96 bits.
  const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(lane, _mm_cvtsi64_si128(Operand(96)), 0x00),
                                  _mm_srli_si128(lane, 8));
  // Its top 32 bits times x^64 mod P, plus the other 64: 64 bits.
  const __m128i v = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(u, low32), _mm_cvtsi64_si128(Operand(64)), 0x00), _mm_srli_si128(u, 4));
  // Barrett: quotient from the top 32 bits, and v - quotient * P leaves the
  // remainder in bits 32..63.
  const __m128i quotient =
      _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(v, low32), _mm_cvtsi64_si128(kMu), 0x00), low32);
  const __m128i r = _mm_xor_si128(v, _mm_clmulepi64_si128(quotient, _mm_cvtsi64_si128(kP), 0x00));
  return static_cast<std::uint32_t>(_mm_extract_epi32(r, 1));
}

// `size` is a non-zero multiple of 64.
ZR_CLMUL std::uint32_t FoldedCrc32(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  const __m128i by512 = _mm_set_epi64x(Operand(512 - 32), Operand(512 + 32));
  const __m128i by128 = _mm_set_epi64x(Operand(128 - 32), Operand(128 + 32));
  // The inverted register is the same as data xored into the first 4 bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  for (p += 64, size -= 64; size > 0; p += 64, size -= 64) {
    x0 = Fold(x0, by512, Load(p));
    x1 = Fold(x1, by512, Load(p + 16));
    x2 = Fold(x2, by512, Load(p + 32));
    x3 = Fold(x3, by512, Load(p + 48));
  }
  return ~Reduce(Fold(Fold(Fold(x0, by128, x1), by128, x2), by128, x3));
}

#if !defined(_WIN32)
// Not on Windows: GCC there does not align the stack for 64-byte spills.
#define ZR_WIDE_FOLDING 1
#define ZR_WIDE_CLMUL __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

ZR_WIDE_CLMUL __m512i WideFold(__m512i lanes, __m512i k, __m512i next) {
  const __m512i high_powers = _mm512_clmulepi64_epi128(lanes, k, 0x00);
  const __m512i low_powers = _mm512_clmulepi64_epi128(lanes, k, 0x11);
  return _mm512_ternarylogic_epi64(high_powers, low_powers, next, 0x96);  // three-way xor
}

// The same folding, four 16-byte lanes per register and sixteen in all, so
// 256 bytes move per step. `size` is a non-zero multiple of 256.
ZR_WIDE_CLMUL std::uint32_t WideFoldedCrc32(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  const __m512i by2048 = _mm512_set_epi64(Operand(2048 - 32), Operand(2048 + 32), Operand(2048 - 32),
                                          Operand(2048 + 32), Operand(2048 - 32), Operand(2048 + 32),
                                          Operand(2048 - 32), Operand(2048 + 32));
  const __m512i by512 = _mm512_set_epi64(Operand(512 - 32), Operand(512 + 32), Operand(512 - 32), Operand(512 + 32),
                                         Operand(512 - 32), Operand(512 + 32), Operand(512 - 32), Operand(512 + 32));
  const __m128i by128 = _mm_set_epi64x(Operand(128 - 32), Operand(128 + 32));
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  for (p += 256, size -= 256; size > 0; p += 256, size -= 256) {
    x0 = WideFold(x0, by2048, _mm512_loadu_si512(p));
    x1 = WideFold(x1, by2048, _mm512_loadu_si512(p + 64));
    x2 = WideFold(x2, by2048, _mm512_loadu_si512(p + 128));
    x3 = WideFold(x3, by2048, _mm512_loadu_si512(p + 192));
  }
  // Onto the last 64 bytes: four lanes, as the narrow loop ends with.
  const __m512i last = WideFold(WideFold(WideFold(x0, by512, x1), by512, x2), by512, x3);
  unsigned char lanes[64];
  _mm512_storeu_si512(lanes, last);
  return ~Reduce(Fold(Fold(Fold(Load(lanes), by128, Load(lanes + 16)), by128, Load(lanes + 32)), by128, Load(lanes + 48)));
}

bool DetectWideFolding() {
  const BasicFeatures& basic = Basic();
  if (!basic.pclmul || !basic.sse41 || !basic.xsave_enabled || __get_cpuid_max(0, nullptr) < 7) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX512F) == 0 || (ecx & bit_VPCLMULQDQ) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // The system saves SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31.
  return (xcr0_low & 0xE6) == 0xE6;
}
#endif

bool DetectFolding() { return Basic().pclmul && Basic().sse41; }
#endif

}  // namespace

bool Crc32HasFolding() {
#if defined(__x86_64__)
  static const bool has_folding = DetectFolding();
  return has_folding;
#else
  return false;
#endif
}

bool Crc32HasWideFolding() {
#if defined(ZR_WIDE_FOLDING)
  static const bool has_wide_folding = DetectWideFolding();
  return has_wide_folding;
#else
  return false;
#endif
}

std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size) {
  // zlib returns 0 for a null pointer, which would break a chain of calls.
  if (size == 0) return crc;
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

namespace {

std::uint32_t Crc32Paths(std::uint32_t crc, const void* data, std::size_t size, [[maybe_unused]] bool wide) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(ZR_WIDE_FOLDING)
  if (size >= 256 && wide) {
    const std::size_t whole = size & ~std::size_t{255};
    crc = WideFoldedCrc32(crc, p, whole);
    p += whole;
    size -= whole;
  }
#endif
#if defined(__x86_64__)
  if (size >= 64 && Crc32HasFolding()) {
    const std::size_t whole = size & ~std::size_t{63};
    crc = FoldedCrc32(crc, p, whole);
    p += whole;
    size -= whole;
  }
#endif
  return Crc32Portable(crc, p, size);
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  // Data too short for the wide path never asks the CPU about it.
  return Crc32Paths(crc, data, size, size >= 256 && Crc32HasWideFolding());
}

std::uint32_t Crc32WithoutWideFolding(std::uint32_t crc, const void* data, std::size_t size) {
  return Crc32Paths(crc, data, size, false);
}

}  // namespace zr
