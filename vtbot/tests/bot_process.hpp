#pragma once
// A child process of the process tests (the bot program, or the supervisor script that runs
// it), in a process group of its own, its output (standard output and error) going to a file or
// into a pipe that the test reads. The object ends the whole group when it goes (SIGTERM, then
// SIGKILL after a short grace), whatever way the test leaves, so no bot outlives a failed test
// and a failing test ends within its waits' time-outs.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "vtbot/tests/bot_world.hpp"

extern char** environ;

namespace vt::testing {

// The start of the current hour of the real clock (the process tests run in real time).
inline std::int64_t hour_now() {
    auto now = static_cast<std::int64_t>(real_clock().now());
    return now - now % 3600;
}

class BotProcess {
public:
    // `args`: the program and its arguments. `environment`: "NAME=value" entries added to the
    // test's own environment (which loses its VTBOT_TEST_ settings), with TZ=UTC.
    BotProcess(const std::vector<std::string>& args, const std::string& outfile,
               const std::vector<std::string>& environment = {})
        : outfile_(outfile) {
        start(args, environment);
    }
    // The output into a pipe, as a supervisor takes it (no file, no terminal).
    struct PipeOutput {};
    static constexpr PipeOutput pipe_output{};
    BotProcess(const std::vector<std::string>& args, PipeOutput, const std::vector<std::string>& environment = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        pipe_read_ = fds[0];
        pipe_write_ = fds[1];
        fcntl(pipe_read_, F_SETFL, fcntl(pipe_read_, F_GETFL) | O_NONBLOCK);
        start(args, environment);
        close(pipe_write_);
        pipe_write_ = -1;
    }

private:
    void start(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.rfind("VTBOT_TEST_", 0) == 0 || entry.rfind("TZ=", 0) == 0) continue;
            bool replaced = false;
            for (const std::string& own : environment)
                replaced = replaced || entry.rfind(own.substr(0, own.find('=') + 1), 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        env.emplace_back("TZ=UTC");
        std::vector<std::string> argv_s = args;
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipe_write_ >= 0) {
            posix_spawn_file_actions_adddup2(&actions, pipe_write_, 1);
            posix_spawn_file_actions_addclose(&actions, pipe_read_);
            posix_spawn_file_actions_addclose(&actions, pipe_write_);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outfile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args.at(0));
    }

public:
    // Whatever way the test leaves, the process (and its group) is ended.
    ~BotProcess() {
        end();
        if (pipe_read_ >= 0) close(pipe_read_);
    }

    // Ends the process where it still runs: SIGTERM to its group (a script's bot as well), which
    // the bot takes at its next look (every 2 seconds in its command wait); SIGKILL to the group
    // when the process has not ended after `grace_seconds`. The process is reaped.
    void end(double grace_seconds = 3.0) {
        if (pid_ <= 0 || exited_) return;
        kill(-pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
        // Looked at without reaping: the group keeps its id while its leader is not reaped.
        while (!ended_unreaped() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(-pid_, SIGKILL);  // what is left of the group, after a grace spent in vain or not
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        drain();
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
    }
    BotProcess(const BotProcess&) = delete;
    BotProcess& operator=(const BotProcess&) = delete;

    // What the process wrote so far.
    std::string output() {
        if (pipe_read_ < 0) return read_file(outfile_);
        drain();
        return piped_;
    }

    // Waits (real time) until the output holds `text` `count` times.
    bool wait_for_output(const std::string& text, double timeout_seconds = 30.0, int count = 1) {
        auto found = [&] {
            const std::string out = output();
            int n = 0;
            for (std::size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1)) ++n;
            return n >= count;
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (found()) return true;
            if (poll_exit()) return found();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1000 - signal number for a process ended by a signal, or nullopt when
    // the process did not end within the time.
    std::optional<int> wait_exit(double timeout_seconds = 30.0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        while (!poll_exit()) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    void signal(int signum) { kill(pid_, signum); }

private:
    // Takes what waits in the pipe (a full pipe would stop the writer).
    void drain() {
        if (pipe_read_ < 0) return;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(pipe_read_, buf, sizeof buf);
            if (n > 0) {
                piped_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // nothing more for now, or the end
        }
    }

    // Whether the process has ended, leaving it unreaped.
    bool ended_unreaped() {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    bool poll_exit() {
        drain();
        if (exited_) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
        return true;
    }

    std::string outfile_;
    int pipe_read_ = -1;
    int pipe_write_ = -1;
    std::string piped_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace vt::testing
