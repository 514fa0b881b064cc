// A PostgreSQL server of the test's own: Debian's package's binaries, a cluster made by initdb
// in a temporary folder, started by pg_ctl on its own port and socket folder, stopped and
// removed at the end. The server refuses to run as root, so under root (as CI runs) initdb
// and the server run as the package's unprivileged user (postgres, else nobody).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pg_test {

// The folder of the package's server binaries, the newest version first; empty without it.
// (A pg_ctl elsewhere on the PATH may be another build's: only the package's own is taken.)
inline std::string server_binaries() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const auto bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") &&
            std::filesystem::exists(bin / "postgres"))
            found.push_back(bin);
    }
    if (found.empty()) return "";
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::atoi(a.parent_path().filename().c_str()) >
               std::atoi(b.parent_path().filename().c_str());
    });
    return found.front().string();
}

inline const char* missing_package =
    "the postgresql package is not installed (tools/setup --tests installs it): "
    "no /usr/lib/postgresql/N/bin/initdb";

// A port of the loopback that nothing listens on now.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class Server {
  public:
    struct Options {
        bool durable = false;  // fsync on, as a lab's server runs (the bench)
        std::string password;  // the superuser's; TCP then asks for it
    };

    Server() : Server(Options{}) {}
    // The test takes in the server's processes once pg_ctl has let them go, so that it can
    // reap them after a kill (else a dead postmaster's pid stays taken and no new one starts).
    explicit Server(Options options) : options_(std::move(options)) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~Server() {
        if (started_) stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Empty once it runs; else why not.
    std::string start() {
        bin_ = server_binaries();
        if (bin_.empty()) return missing_package;
        char folder[] = "/tmp/seedhost-pg-XXXXXX";
        if (!::mkdtemp(folder)) return "cannot make a temporary folder";
        folder_ = folder;
        pick_user();
        if (::getuid() == 0 && ::chown(folder, uid_, gid_) != 0) return "cannot chown the folder";
        port_ = free_port();
        std::vector<std::string> init = {bin_ + "/initdb",    "-D", data(), "-U",
                                         "seedlab",           "-E", "UTF8", "--no-sync",
                                         "--auth-local=trust"};
        if (!options_.password.empty()) {
            std::ofstream(folder_ + "/pw") << options_.password << "\n";
            if (::getuid() == 0 && ::chown((folder_ + "/pw").c_str(), uid_, gid_) != 0)
                return "cannot chown the password file";
            init.insert(init.end(), {"--auth-host=scram-sha-256", "--pwfile", folder_ + "/pw"});
        } else {
            init.push_back("--auth-host=trust");
        }
        if (run_as_server(init, folder_ + "/initdb.log") != 0)
            return "initdb failed: " + log("initdb.log");
        started_ = true;
        if (!start_again()) return "the server did not start: " + log("server.log");
        return "";
    }

    // pg_ctl start on the same cluster, waiting until it takes connections.
    bool start_again() {
        if (running()) return true;
        const std::string settings = "-k " + folder_ + " -p " + std::to_string(port_) +
                                     " -c listen_addresses=127.0.0.1" +
                                     (options_.durable ? "" : " -c fsync=off");
        // After a kill the server refuses to start while a process of the old one still holds
        // its shared memory: those leave within moments of their postmaster's death.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (pg_ctl({"start", "-w", "-t", "30", "-l", folder_ + "/server.log", "-o",
                        settings}) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    bool running() { return pg_ctl({"status"}) == 0; }
    // A clean stop (pg_ctl stop -m fast): the connections are ended by the server.
    bool stop() {
        const pid_t postmaster = postmaster_pid();
        const std::vector<pid_t> children = children_of(postmaster);
        const bool stopped = pg_ctl({"stop", "-w", "-m", "fast"}) == 0;
        reap(postmaster, children);
        return stopped;
    }
    // SIGKILL to the postmaster, then waits until every process of it has gone.
    void kill_hard() {
        const pid_t postmaster = postmaster_pid();
        if (postmaster <= 0) return;
        const std::vector<pid_t> children = children_of(postmaster);
        ::kill(postmaster, SIGKILL);
        for (pid_t child : children) ::kill(child, SIGKILL);
        reap(postmaster, children);
    }

    int port() const { return port_; }
    const std::string& socket_folder() const { return folder_; }
    // The ledger's string for database `db` over the socket folder, as the superuser.
    std::string url(const std::string& db = "seedlab") const {
        return "postgresql:///" + db + "?host=" + folder_ + "&port=" + std::to_string(port_) +
               "&user=seedlab";
    }
    // The same over TCP on 127.0.0.1.
    std::string tcp_url(const std::string& db = "seedlab") const {
        return "postgresql://seedlab@127.0.0.1:" + std::to_string(port_) + "/" + db;
    }

    // Makes database `name`; empty, or why not.
    std::string create_database(const std::string& name) {
        return sql("postgres", "CREATE DATABASE " + name);
    }
    // Runs `statement` on `db` over the socket; empty, or the server's message.
    std::string sql(const std::string& db, const std::string& statement) const {
        PGconn* connection = PQconnectdb(conninfo(db).c_str());
        std::string error;
        if (PQstatus(connection) != CONNECTION_OK) {
            error = PQerrorMessage(connection);
        } else {
            PGresult* result = PQexec(connection, statement.c_str());
            const auto status = PQresultStatus(result);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                error = PQresultErrorMessage(result);
            PQclear(result);
        }
        PQfinish(connection);
        return error;
    }
    // The rows of a query, each row's fields joined by '|'.
    std::vector<std::string> rows(const std::string& db, const std::string& query) const {
        PGconn* connection = PQconnectdb(conninfo(db).c_str());
        std::vector<std::string> found;
        PGresult* result = PQexec(connection, query.c_str());
        for (int row = 0; PQresultStatus(result) == PGRES_TUPLES_OK && row < PQntuples(result);
             ++row) {
            std::string line;
            for (int column = 0; column < PQnfields(result); ++column)
                line += (column ? "|" : "") + std::string(PQgetvalue(result, row, column));
            found.push_back(line);
        }
        PQclear(result);
        PQfinish(connection);
        return found;
    }

  private:
    std::string conninfo(const std::string& db) const {
        return "host=" + folder_ + " port=" + std::to_string(port_) + " user=seedlab dbname=" + db;
    }
    std::string data() const { return folder_ + "/data"; }
    std::string log(const std::string& name) const {
        std::ifstream in(folder_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void pick_user() {
        uid_ = ::getuid();
        gid_ = ::getgid();
        if (uid_ != 0) return;
        for (const char* name : {"postgres", "nobody"})
            if (const passwd* user = ::getpwnam(name)) {
                uid_ = user->pw_uid;
                gid_ = user->pw_gid;
                return;
            }
    }

    int pg_ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {bin_ + "/pg_ctl", "-D", data()});
        return run_as_server(args, folder_ + "/pg_ctl.log");
    }

    // Runs `args` as the server's user, its output to `log_file`; its exit status.
    int run_as_server(const std::vector<std::string>& args, const std::string& log_file) const {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::getuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                    ::_exit(126);
            }
            const int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    // Waits for the server's processes to end, reaping those that came to the test.
    static void reap(pid_t postmaster, std::vector<pid_t> pids) {
        if (postmaster <= 0) return;
        pids.push_back(postmaster);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (pid_t pid : pids)
            while (std::chrono::steady_clock::now() < until) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid || !alive(pid)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
    }

    pid_t postmaster_pid() const {
        std::ifstream in(data() + "/postmaster.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    static std::vector<pid_t> children_of(pid_t parent) {
        std::vector<pid_t> children;
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) children.push_back(pid);
        }
        if (proc) ::closedir(proc);
        return children;
    }
    // Running, not a zombie waiting for a parent to reap it.
    static bool alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z' &&
               text[close + 2] != 'X';
    }

    Options options_;
    std::string bin_;
    std::string folder_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace pg_test
