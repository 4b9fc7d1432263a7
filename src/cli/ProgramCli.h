#pragma once
// What every Tetrad program's command line shares, on CLI11: -h/--help and --version on standard
// output with exit status 0 (1 when it could not be written), a usage error as one line on
// standard error with exit status 2, options in any order (the last of a repeated option wins),
// and number options whose errors name the option, the value and the range.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad::cli {

inline constexpr int kExitUsage = 2;

// The project's version, "0.2.0".
std::string_view Version();

// Prints "PROGRAM: MESSAGE (see PROGRAM --help)" on standard error; returns kExitUsage.
int UsageError(std::string_view program, std::string_view message);

// A program's last word: flushes standard output and returns 0, or 1 after saying on standard
// error that what it printed did not all arrive (a full disk, a closed pipe).
int FinishOutput(std::string_view program);

// The app every program starts from: named `program`, with -h/--help and --version.
void Prepare(CLI::App& app, const std::string& program, const std::string& description);

// Parses the arguments after the program name. nullopt: the program goes on. Otherwise the exit
// status, after the help or version (0) or the usage error (kExitUsage) was printed.
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args);
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

// A usage error found after parsing (two options that do not go together, ...): Parse turns it
// into the one line and kExitUsage when thrown from a callback, and UsageError prints it.
struct UsageProblem : CLI::ParseError {
    explicit UsageProblem(const std::string& message)
        : CLI::ParseError("UsageProblem", message, CLI::ExitCodes::ValidationError) {}
};

// --NAME taking a whole number from lo to hi into `out`.
CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::int64_t& out, std::int64_t lo,
                      std::int64_t hi, const std::string& description);
CLI::Option* AddWhole(CLI::App& app, const std::string& name, int& out, int lo, int hi,
                      const std::string& description);
// The same for an unsigned 64-bit value from 0 to hi (seeds).
CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::uint64_t& out, std::uint64_t hi,
                      const std::string& description);
CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::optional<std::uint64_t>& out,
                      std::uint64_t hi, const std::string& description);
// --NAME taking a number from lo to hi.
CLI::Option* AddNumber(CLI::App& app, const std::string& name, double& out, double lo, double hi,
                       const std::string& description);
CLI::Option* AddNumber(CLI::App& app, const std::string& name, float& out, double lo, double hi,
                       const std::string& description);

}  // namespace tetrad::cli
