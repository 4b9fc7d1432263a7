#pragma once
// A fresh directory per test, and a settings store opened in it, so no test ever reads or
// writes the real data directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/base/Settings.h"
#include "support/TempDir.h"

namespace tetrad::testing {

// Opens the store in a temporary directory for the life of the object.
class TempSettings {
  public:
    TempSettings() { EXPECT_TRUE(Settings::Open(dir_.path())); }
    ~TempSettings() { Settings::Close(); }
    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
};

inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names of the files in dir that start with prefix, sorted.
inline std::vector<std::string> FilesStartingWith(const std::filesystem::path& dir,
                                                  const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tetrad::testing
