/*
 * Turns command-line words into checked values and each outcome of parsing into an exit status or
 * a go-ahead. A program calls Prepare first, then adds its options with AddWhole and AddNumber,
 * then calls Parse. Number options are registered as plain strings through AddChecked, whose check
 * returns an empty string to accept a value or the reason for refusing it. A refusal travels as a
 * UsageProblem out of CLI11's parser and ends in Parse as one line from UsageError. Help and
 * version text leave through FinishOutput, so a failed write shows in the status.
 */
#include "cli/ProgramCli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/engine/base/Environment.h"

namespace tetrad::cli {
namespace {

#ifndef TETRAD_VERSION
#error "TETRAD_VERSION comes from the project's version in CMakeLists.txt"
#endif

// %g drops trailing zeros, so a bound of 0.5 reads "0.5" and not "0.500000" as std::to_string
// would have it.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

// from_chars skips no blanks and stops at the first character it cannot use, so "12x" leaves ptr
// short of end and is refused. A number too large for 64 bits fails through ec.
bool ParseWhole(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// A sign is refused before parsing, so "-0" and "+5" fail although their values would fit.
bool ParseUnsigned(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// strtod returns infinity for "inf" and for an overflow such as "1e999", and takes "nan" as well;
// isfinite refuses all three. Comparing end with the full size refuses trailing text. Unlike the
// whole-number parsers, this one accepts leading blanks.
bool ParseReal(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(out);
}

// The option's name as the user typed it, for the messages.
std::string Shown(const std::string& name) {
    // rfind with position 0 looks at the start alone: "--seed" stays as it is, "seed" becomes
    // "--seed".
    return name.rfind('-', 0) == 0 ? name : "--" + name;
}

// An option of one value that `check` stores, or refuses with what is wrong with it.
template <class Check>
CLI::Option* AddChecked(CLI::App& app, const std::string& name, const std::string& typeName,
                        const std::string& description, Check check) {
    const std::string shown = Shown(name);
    // CLI11 runs this callback after reading all the arguments, so with the last-value policy set
    // in Prepare a repeated option has just its final value checked. The closure holds copies of
    // check and shown because it outlives this call.
    auto* option = app.add_option_function<std::string>(
        name,
        [check, shown](const std::string& v) {
            // An empty string means the value was stored. Otherwise the reason completes the
            // sentence, as in: --seed: "x" is not a non-negative whole number of at most 9.
            if (const std::string why = check(v); !why.empty()) {
                throw UsageProblem(shown + ": \"" + v + "\" " + why);
            }
        },
        description);
    return option->type_name(typeName)->expected(1);
}

// The check of a whole number from 0 to hi, handed to `store` when it is one.
template <class Store>
auto UnsignedUpTo(std::uint64_t hi, Store store) {
    // Both returns must be std::string for the lambda's return type to be deduced, hence
    // std::string() and not "" on success.
    return [hi, store](const std::string& v) {
        std::uint64_t n = 0;
        if (!ParseUnsigned(v, n) || n > hi) {
            return "is not a non-negative whole number of at most " + std::to_string(hi);
        }
        store(n);
        return std::string();
    };
}

// CLI11's wording of two common mistakes, in the words our programs use for them.
std::string Reworded(const std::string& message) {
    static const std::string kMissing = " missing";
    static const std::string kOverride = " was given a disallowed flag override";
    // Keeps what stands before the first ": ", which is the option's name, and drops the count and
    // type that CLI11 puts after it.
    if (const std::size_t colon = message.find(": ");
        colon != std::string::npos && message.ends_with(kMissing)) {
        return message.substr(0, colon) + " needs a value";
    }
    // Here the name is everything before the fixed ending; Shown adds the dashes if CLI11 left
    // them out. A message that matches neither pattern passes through unchanged.
    if (message.ends_with(kOverride)) {
        return Shown(message.substr(0, message.size() - kOverride.size())) + " takes no value";
    }
    return message;
}

}  // namespace

std::string_view Version() {
    return TETRAD_VERSION;
}

int UsageError(std::string_view program, std::string_view message) {
    std::cerr << program << ": " << message << " (see " << program << " --help)\n";
    return kExitUsage;
}

int FinishOutput(std::string_view program) {
    std::cout.flush();
    // Output may have gone through std::cout or through C stdio, so both are tested. ferror also
    // catches a write that failed earlier, even when this last flush succeeds.
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) {
        return 0;
    }
    // Saved before anything is written to std::cerr, since that output may change errno.
    const int err = errno;
    std::cerr << program << ": cannot write to standard output"
              << (err != 0 ? ": " + SystemErrorText(err) : std::string()) << "\n";
    return 1;
}

// Has to run before any option is added: CLI11 copies option_defaults into an option when it is
// created, so later changes would not reach it.
void Prepare(CLI::App& app, const std::string& program, const std::string& description) {
    app.name(program);
    app.description(description);
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("--version", program + " " + std::string(Version()),
                         "show the version and exit");
    // Options in any order, a repeated one replaced by its last value, as GNU programs do.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A flag is a flag: --quiet=yes is a mistake, not a way of saying it.
    app.option_defaults()->disable_flag_override();
    // Unknown words are reported by Parse in our own words.
    app.allow_extras();
    app.get_formatter()->column_width(28);
}

std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args) {
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 reports help, version and mistakes alike by throwing, and all these types derive from
    // ParseError. The specific handlers must stay above the general one, or a request for help
    // would end as a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return FinishOutput(app.get_name());
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return FinishOutput(app.get_name());
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return FinishOutput(app.get_name());
    } catch (const CLI::ArgumentMismatch& e) {
        return UsageError(app.get_name(), Reworded(e.what()));
    } catch (const CLI::ParseError& e) {
        return UsageError(app.get_name(), e.what());
    }
    // Reached only when parsing succeeded, so the options have already stored their values. Just
    // the first leftover word is reported.
    const std::vector<std::string> extra = app.remaining();
    if (!extra.empty()) {
        const std::string& first = extra.front();
        // A lone "-" has size 1 and counts as an argument, not as an option.
        if (first.size() > 1 && first.front() == '-') {
            return UsageError(app.get_name(), "unknown option " + first);
        }
        return UsageError(app.get_name(), "unexpected argument \"" + first + "\"");
    }
    return std::nullopt;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return Parse(app, args);
}

// out is held by reference until Parse runs, so it must outlive the app's parsing. It is written
// only after the range test passes; an absent option leaves the caller's default in place.
CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::int64_t& out, std::int64_t lo,
                      std::int64_t hi, const std::string& description) {
    return AddChecked(app, name, "N", description, [&out, lo, hi](const std::string& v) {
        std::int64_t n = 0;
        if (!ParseWhole(v, n) || n < lo || n > hi) {
            return "is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        }
        out = n;
        return std::string();
    });
}

CLI::Option* AddWhole(CLI::App& app, const std::string& name, int& out, int lo, int hi,
                      const std::string& description) {
    return AddChecked(app, name, "N", description, [&out, lo, hi](const std::string& v) {
        std::int64_t n = 0;
        // Parsed in 64 bits and compared before narrowing: 3000000000 is refused by n > hi and
        // never wraps into a valid int.
        if (!ParseWhole(v, n) || n < lo || n > hi) {
            return "is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        }
        out = static_cast<int>(n);
        return std::string();
    });
}

CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::uint64_t& out, std::uint64_t hi,
                      const std::string& description) {
    return AddChecked(app, name, "N", description,
                      UnsignedUpTo(hi, [&out](std::uint64_t n) { out = n; }));
}

// out stays as it was unless the option is given, so a caller that starts with an empty optional
// can tell "not given" from 0.
CLI::Option* AddWhole(CLI::App& app, const std::string& name, std::optional<std::uint64_t>& out,
                      std::uint64_t hi, const std::string& description) {
    return AddChecked(app, name, "N", description,
                      UnsignedUpTo(hi, [&out](std::uint64_t n) { out = n; }));
}

CLI::Option* AddNumber(CLI::App& app, const std::string& name, double& out, double lo, double hi,
                       const std::string& description) {
    return AddChecked(app, name, "X", description, [&out, lo, hi](const std::string& v) {
        double n = 0;
        // Both bounds are allowed values.
        if (!ParseReal(v, n) || !(n >= lo && n <= hi)) {
            return "is not a number from " + Num(lo) + " to " + Num(hi);
        }
        out = n;
        return std::string();
    });
}

CLI::Option* AddNumber(CLI::App& app, const std::string& name, float& out, double lo, double hi,
                       const std::string& description) {
    return AddChecked(app, name, "X", description, [&out, lo, hi](const std::string& v) {
        double n = 0;
        if (!ParseReal(v, n) || !(n >= lo && n <= hi)) {
            return "is not a number from " + Num(lo) + " to " + Num(hi);
        }
        // The range was tested on the double; the cast then rounds to a nearby float.
        out = static_cast<float>(n);
        return std::string();
    });
}

}  // namespace tetrad::cli
