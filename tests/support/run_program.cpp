/*
 * Runs a child program and captures what it writes, and on top of that picks the first of several
 * candidate programs that exits with 0. The child gets an empty input, a pipe for its output, and
 * a pipe or a pseudo-terminal for its errors. The parent drains both streams together and reaps
 * the child only afterwards, so a child that fills one stream is not left blocked while the parent
 * waits for its exit.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

namespace quillon::test {

tRunResult RunProgram(const std::vector<std::string>& argv, const tRunOptions& options) {
    tRunResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    int errParent = errPipe[0], errChild = errPipe[1];
    if (options.stderrOnTerminal) {
        close(errPipe[0]);
        close(errPipe[1]);
        // The parent keeps the master side. The child's side can be opened only after grantpt and
        // unlockpt, and O_NOCTTY keeps either from becoming the caller's controlling terminal.
        errParent = posix_openpt(O_RDWR | O_NOCTTY);
        if (errParent < 0 || grantpt(errParent) != 0 || unlockpt(errParent) != 0) return result;
        errChild = open(ptsname(errParent), O_RDWR | O_NOCTTY);
        if (errChild < 0) return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errChild, 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errParent);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& e : options.extraEnv) env.push_back(e);
    std::vector<char*> envp, args;
    // Pointers are taken once the strings are all in place: a growing vector would move them and
    // leave the pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the writing ends must go, or the reads below would never see the end
    // of a stream.
    close(outPipe[1]);
    close(errChild);
    if (rc != 0) {
        close(outPipe[0]);
        close(errParent);
        return result;
    }

    // Read both streams until they close (a terminal reports EIO once the child is gone).
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errParent, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int remaining = 2;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    while (remaining > 0) {
        int wait = -1;
        if (options.timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Killed, with what it wrote so far kept.
                kill(pid, SIGKILL);
                result.timedOut = true;
                for (auto& f : fds)
                    if (f.fd >= 0) close(f.fd);
                break;
            }
            // Recomputed each pass, so output or a signal does not extend the limit: 1200 ms into
            // a limit of 5000, poll waits at most 3800.
            wait = int(left.count());
        }
        const int ready = poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream is still read, and the
                // timeout branch does not close this one twice.
                fds[i].fd = -1;
                --remaining;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3 and signal 0; death by SIGKILL gives -1 and 9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The order of candidates is the order of preference; an empty string means none passed the probe.
std::string FindWorkingProgram(const std::vector<std::string>& candidates, const std::vector<std::string>& probe) {
    for (const auto& c : candidates) {
        std::vector<std::string> argv{c};
        argv.insert(argv.end(), probe.begin(), probe.end());
        if (RunProgram(argv).exitCode == 0) return c;
    }
    return {};
}

}  // namespace quillon::test
