#pragma once
// The program and its arguments as posix_spawn takes them: NUL-ended strings that live as long as
// this object, and a null pointer after the last.
#include <string>
#include <vector>

namespace tetrad::testing {

class SpawnArgv {
  public:
    SpawnArgv(const std::string& program, const std::vector<std::string>& args) : store_{program} {
        store_.insert(store_.end(), args.begin(), args.end());
        for (auto& a : store_) {
            argv_.push_back(a.data());
        }
        argv_.push_back(nullptr);
    }
    SpawnArgv(const SpawnArgv&) = delete;
    SpawnArgv& operator=(const SpawnArgv&) = delete;
    char** data() { return argv_.data(); }
    const char* program() const { return argv_.front(); }

  private:
    std::vector<std::string> store_;
    std::vector<char*> argv_;
};

}  // namespace tetrad::testing
