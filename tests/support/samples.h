// The real sample files stay outside the repository, in the folder the build names with the
// cache variable QUILLON_SAMPLES_DIR. A test that reads them starts with
// QUILLON_NEED_SAMPLES(), which skips it, naming the folder, when the folder is absent; a
// fresh clone then runs everything else.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillon::test {

inline std::filesystem::path SamplesDir() { return std::filesystem::path(QUILLON_SAMPLES_DIR); }

inline bool HaveSamples() {
    std::error_code ec;
    return std::filesystem::is_directory(SamplesDir(), ec);
}

inline std::string SamplesMissing() {
    return "the sample folder " + SamplesDir().string() + " is absent (set QUILLON_SAMPLES_DIR)";
}

}  // namespace quillon::test

#define QUILLON_NEED_SAMPLES() \
    if (!::quillon::test::HaveSamples()) GTEST_SKIP() << ::quillon::test::SamplesMissing()
