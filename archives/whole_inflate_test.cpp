// The one-call decoder against zlib: for intact, damaged, cut and padded
// streams, raw and zlib-wrapped, and for every kind of room, it must reach
// the outcome zlib reaches and produce the same bytes.
#include "archives/whole_inflate.h"

#include <gtest/gtest.h>

#define ZLIB_CONST
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sample_bytes.h"

namespace zr {
namespace {

// Runs InflateWhole and zlib's own inflate over the same inputs and demands the same verdict and
// bytes. Deflate builds an intact stream, Trials derives damaged, cut and padded variants with the
// output room for each, and ZlibOutcome turns zlib's status and byte count into the WholeInflate
// to expect. The test body does this for a 700-byte and a 300,000-byte text, and the suite runs
// for raw and zlib-wrapped streams. Name turns verdicts into words so that a mismatch reads
// clearly.
const char* Name(WholeInflate outcome) {
  switch (outcome) {
    case WholeInflate::kDone: return "done";
    case WholeInflate::kNoRoom: return "no room";
    case WholeInflate::kCorrupt: return "corrupt";
    case WholeInflate::kNoMemory: return "no memory";
  }
  return "?";
}

// Negative window bits make zlib write a bare deflate stream, positive ones add its header and
// checksum. ZlibOutcome must choose the sign the same way, or it would judge a format the input
// does not have.
std::string Deflate(const std::string& data, DeflateWrapper wrapper) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, wrapper == DeflateWrapper::kRaw ? -MAX_WBITS : MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound gives an upper limit for the output, so one Z_FINISH call can reach Z_STREAM_END.
  // The surplus is cut off by total_out afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<const Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// What zlib makes of `in` with `room` bytes for its output: one byte more
// than the room tells a longer stream from one that ends there.
WholeInflate ZlibOutcome(DeflateWrapper wrapper, const std::string& in, std::size_t room, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, wrapper == DeflateWrapper::kRaw ? -MAX_WBITS : MAX_WBITS) != Z_OK)
    return WholeInflate::kNoMemory;
  out.assign(room + 1, '\0');
  stream.next_in = reinterpret_cast<const Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  inflateEnd(&stream);
  // With 700 bytes in the stream and room for 699, the buffer holds 700, zlib fills it, and 700 >
  // 699 means no room. This comes before the status check, so a stream that overruns counts as no
  // room whatever its later bytes hold.
  if (produced > room) return WholeInflate::kNoRoom;
  out.resize(produced);
  return status == Z_STREAM_END ? WholeInflate::kDone : WholeInflate::kCorrupt;
}

struct Trial {
  std::string label;
  std::string in;
  std::size_t room;
};

// `text` must not be empty, since one case asks for room of size() - 1. The fixed seed makes a
// failing label stand for the same bytes on the next run.
std::vector<Trial> Trials(const std::string& text, DeflateWrapper wrapper, std::uint32_t seed) {
  const std::string stream = Deflate(text, wrapper);
  std::vector<Trial> trials = {
      {"intact", stream, text.size()},
      {"room to spare", stream, text.size() + 100},
      {"one byte short of room", stream, text.size() - 1},
      {"no room", stream, 0},
      {"bytes after the stream", stream + "trailing bytes", text.size()},
      {"empty input", "", text.size()},
      {"only the first byte", stream.substr(0, 1), text.size()},
      {"last byte missing", stream.substr(0, stream.size() - 1), text.size()},
  };
  std::mt19937 rng(seed);
  for (int i = 0; i < 400; ++i) {
    std::string damaged = stream;
    const int flips = 1 + static_cast<int>(rng() % 3);
    // Two flips can hit the same bit and cancel out. That does no harm, because the expected
    // outcome comes from running zlib on the result, not from the label.
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
    trials.push_back({"flip " + std::to_string(i), damaged, text.size()});
  }
  for (int i = 0; i < 100; ++i) {
    // The cut lies between 0 and size() - 1, so at least the last byte is missing.
    const std::size_t cut = rng() % stream.size();
    trials.push_back({"cut at " + std::to_string(cut), stream.substr(0, cut), text.size()});
  }
  return trials;
}

class WholeInflateTest : public ::testing::TestWithParam<DeflateWrapper> {};

TEST_P(WholeInflateTest, ReachesZlibsOutcomeAndBytes) {
  const DeflateWrapper wrapper = GetParam();
  // One block and many: a short script, and text long enough for several
  // blocks with matches that reach far back.
  for (const std::string& text : {std::string(testing::SampleBytes(700, 3)), testing::SampleBytes(300000, 4)}) {
    for (const Trial& trial : Trials(text, wrapper, static_cast<std::uint32_t>(text.size()))) {
      std::string expected_bytes;
      const WholeInflate expected = ZlibOutcome(wrapper, trial.in, trial.room, expected_bytes);
      std::string out(trial.room, '\0');
      // A value no trial yields, so a failing call that leaves `produced` alone is caught by the
      // check for 0.
      std::size_t produced = 12345;
      const WholeInflate actual = InflateWhole(wrapper, reinterpret_cast<const unsigned char*>(trial.in.data()),
                                               trial.in.size(), out.data(), trial.room, produced);
      ASSERT_STREQ(Name(actual), Name(expected)) << text.size() << " bytes, " << trial.label;
      if (actual == WholeInflate::kDone) {
        ASSERT_EQ(produced, expected_bytes.size()) << trial.label;
        ASSERT_EQ(std::memcmp(out.data(), expected_bytes.data(), produced), 0) << trial.label;
      } else {
        EXPECT_EQ(produced, 0u) << trial.label;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WholeInflateTest, ::testing::Values(DeflateWrapper::kRaw, DeflateWrapper::kZlib),
                         [](const ::testing::TestParamInfo<DeflateWrapper>& info) {
                           return std::string(info.param == DeflateWrapper::kRaw ? "Raw" : "Zlib");
                         });

}  // namespace
}  // namespace zr
