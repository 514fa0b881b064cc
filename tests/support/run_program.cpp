/*
 * Forks and execs the seedcounter binary with its output piped back, dropped, or on a new
 * pseudo-terminal. The argument list is built before the fork, and the child only sets up its
 * descriptors, environment and limits before the exec. A child that cannot exec leaves with 127,
 * one that cannot shed its privileges with 126. The piped run reaps its own child; the other two
 * return a pid for wait_for_end to reap.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

constexpr uid_t nobody = 65534;

// Root keeps its identity, so that it can still reach the program in a folder only root may
// enter (a clone under /root), but loses the power to pass over file modes: taken out of the
// bounding set, it is not given back by the exec. Where root may not change that set, the
// child runs as nobody instead.
void drop_file_privileges() {
    if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
        return;
    // The group goes first: once the user is nobody, the process may no longer change its group.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
}

void limit_child(const ProgramLimits& limits) {
    if (limits.file_size > 0) {
        // An ignored signal stays ignored across the exec, so this still holds in the program
        // itself.
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        rlimit limit{static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.unprivileged && ::geteuid() == 0) drop_file_privileges();
}

// Both pipes read as they fill, so that neither side waits on the other.
void read_both(int out, int err, ProgramRun& run) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe with nothing left reports
            // POLLHUP, and the read's 0 then ends it.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll passes over a negative descriptor, so the other pipe goes on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The program's path and `args` as execv takes them; `words` holds the text.
std::vector<char*> command_line(const std::vector<std::string>& args,
                                std::vector<std::string>& words) {
    // `words` must be complete before pointers into it are taken, since growing it could move the
    // text, and must outlive `argv`. One argument gives three entries: path, argument, null.
    words = {SEEDCOUNTER_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

ProgramRun run_seedcounter(const std::vector<std::string>& args, ProgramLimits limits) {
    std::vector<std::string> words;
    std::vector<char*> argv = command_line(args, words);
    int out[2], err[2];
    // The dup2 copies lose the close-on-exec flag, so the program keeps only descriptors 1 and 2
    // and its end closes the pipes.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        limit_child(limits);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun run;
    // Read to the end before waiting: a child with more output than a pipe holds would block in
    // its write and never exit.
    read_both(out[0], err[0], run);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

pid_t start_seedcounter(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment) {
    std::vector<std::string> words;
    std::vector<char*> argv = command_line(args, words);
    std::vector<std::string> settings = environment;
    pid_t child = ::fork();
    if (child == 0) {
        int nothing = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(nothing, fd);
        // putenv keeps the pointer, not a copy, so `settings` has to live until the exec. Running
        // in the child, it leaves the test's own environment alone.
        for (std::string& setting : settings) ::putenv(setting.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

pid_t start_seedcounter_on_terminal(const std::vector<std::string>& args, int columns, int rows,
                                    const std::vector<std::string>& environment,
                                    bool quit_signals_blocked, int& terminal,
                                    ProgramLimits limits) {
    std::vector<std::string> words;
    std::vector<char*> argv = command_line(args, words);
    std::vector<std::string> settings = environment;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The child gets the slave as its standard streams and controlling terminal, already sized;
    // inherited LINES and COLUMNS are removed so they cannot override that size.
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        ::setenv("TERM", "xterm", 1);
        ::unsetenv("LINES");
        ::unsetenv("COLUMNS");
        for (std::string& setting : settings) ::putenv(setting.data());
        // The signal mask survives the exec, so the program starts with these blocked.
        if (quit_signals_blocked) {
            sigset_t quit;
            sigemptyset(&quit);
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&quit, signal);
            sigprocmask(SIG_BLOCK, &quit, nullptr);
        }
        limit_child(limits);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

int wait_for_end(pid_t pid, int limit_ms) {
    // A pidfd turns readable when the process ends, which gives a wait with a time limit and
    // leaves the status for waitpid.
    int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{watch, POLLIN, 0};
    const bool in_time = watch >= 0 && ::poll(&ended, 1, limit_ms) == 1;
    if (watch >= 0) ::close(watch);
    if (!in_time) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!in_time) return -1;
    // An exit with 3 gives 3; a death by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
