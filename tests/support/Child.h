#pragma once
// Every child program the tests start goes through here: its argv from SpawnArgv, its standard
// streams from files or descriptors (or this process's), its folder and environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/SpawnArgv.h"
#include "support/TempDir.h"

extern char** environ;

namespace tetrad::testing {

// Where a child's standard stream comes from or goes to: a file (opened for it, output files
// created), a descriptor of ours (a pipe's end), or, with neither, what this process has.
struct ChildStream {
    std::string file;
    int fd = -1;
    bool append = false;  // an output file is added to, not replaced
};

struct ChildOptions {
    ChildStream in, out, err;
    bool errToOut = false;                        // standard error where standard output goes
    std::string cwd;                              // empty: the test's own
    std::optional<std::vector<std::string>> env;  // "NAME=value" each; none: this process's
};

// Starts `program` (looked up on PATH when it has no slash) with `args`; its pid, or -1 with the
// reason in `error`.
inline pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                        const ChildOptions& options = {}, std::string* error = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto route = [&actions](const ChildStream& s, int target, int flags) {
        if (s.fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, s.fd, target);
        } else if (!s.file.empty()) {
            posix_spawn_file_actions_addopen(&actions, target, s.file.c_str(), flags, 0600);
        }
    };
    if (!options.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }
    route(options.in, 0, O_RDONLY);
    const auto outFlags = [](const ChildStream& s) {
        return O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC);
    };
    route(options.out, 1, outFlags(options.out));
    if (options.errToOut) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        route(options.err, 2, outFlags(options.err));
    }
    SpawnArgv argv(program, args);
    std::vector<char*> envp;
    std::vector<std::string> envCopy;
    if (options.env) {
        envCopy = *options.env;
        for (auto& e : envCopy) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                options.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) {
            *error = "cannot start " + program + ": " + std::strerror(rc);
        }
        return -1;
    }
    return pid;
}

// The exit status of a child that ends by itself, or 128 + the signal that ended it.
inline int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the child's end; its exit code (ExitCodeOf), -1 if there was none to wait for.
inline int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return ExitCodeOf(status);
}

// Ends the child (SIGKILL unless told otherwise) and waits for it; its exit code.
inline int KillChild(pid_t pid, int signal = SIGKILL) {
    ::kill(pid, signal);
    return WaitChild(pid);
}

struct ChildResult {
    int code = -1;       // ExitCodeOf, -1 when it could not start
    std::string output;  // standard output and error, as they came
    std::string error;   // why it could not start
};

// Runs a program to its end with no input, and collects what it printed (a file, not a pipe: a
// chatty child never blocks on it).
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
    ChildResult result;
    TempDir io;
    ChildOptions options;
    options.in.file = "/dev/null";
    options.out.file = io / "output";
    options.errToOut = true;
    const pid_t pid = StartChild(program, args, options, &result.error);
    if (pid < 0) {
        return result;
    }
    result.code = WaitChild(pid);
    std::ifstream in(io / "output", std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace tetrad::testing
