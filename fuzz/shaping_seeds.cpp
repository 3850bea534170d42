// Writes each hand-worked shaping vector as one input of shaping_fuzz, in the
// fuzzer's own encoding: max, min, sign and interpol_fac as native 16-bit
// values, then the symbol bytes.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/shaping_vectors.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VECTORS_FILE CORPUS_DIR\n", argv[0]);
    return 2;
  }
  try {
    const auto vectors = testing_support::read_shaping_vectors(argv[1]);
    const std::filesystem::path corpus = argv[2];
    std::filesystem::create_directories(corpus);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      const auto& v = vectors[i];
      const std::int16_t settings[4] = {v.max, v.min, v.sign, v.interpol_fac};
      const auto path = corpus / ("vector-" + std::to_string(i + 1));
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(settings), sizeof settings);
      out.write(reinterpret_cast<const char*>(v.bits.data()),
                static_cast<std::streamsize>(v.bits.size()));
      if (!out) throw std::runtime_error(path.string() + ": cannot be written");
    }
    std::printf("%zu seed inputs in %s\n", vectors.size(), corpus.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shaping_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
