// Entry point for builds without libFuzzer: replays every file named on the
// command line (a folder stands for the files in it) through the harness, so
// saved findings can be run under ctest with any compiler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& argument) {
  std::vector<std::filesystem::path> inputs;
  std::error_code error;
  if (!std::filesystem::exists(argument, error)) {
    // A target without saved findings has no regressions folder.
    std::fprintf(stderr, "no inputs at %s\n", argument.string().c_str());
  } else if (std::filesystem::is_directory(argument, error)) {
    for (const auto& item : std::filesystem::directory_iterator(argument)) {
      // README files and the like describe the corpus; they are not inputs.
      if (item.is_regular_file() && item.path().extension() != ".md") inputs.push_back(item.path());
    }
    std::sort(inputs.begin(), inputs.end());  // a stable order makes failures repeatable
  } else {
    inputs.push_back(argument);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::filesystem::path& input : InputsOf(argv[i])) {
      std::ifstream in(input, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
        return 2;
      }
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.string().c_str(), bytes.size());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %d input(s) without a finding\n", replayed);
  return 0;
}
