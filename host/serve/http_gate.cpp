/*
 * Accepts connections on one thread and gives a connection to a pool thread only once its
 * request's head is whole. bind_gate opens the listening, epoll and wake descriptors and must come
 * before run_gate, whose loop peeks at each connection and then dispatches, refuses or drops it.
 * On a pool thread serve_socket lets httplib read through a BoundedStream, then closes the socket.
 * Door holds the shared state: the lists of heads belong to the gate's thread, the counts of work
 * in hand to its mutex. stop_gate ends the loop, after which run_gate shuts down both pools.
 */
#include "host/serve/http_gate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int millis_until(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    // A moment already past gives 0 and one 5 s away gives 1000, so a caller looks around again at
    // least once a second.
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

bool wait_on(int sock, short what, milliseconds limit) {
    pollfd entry{sock, what, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
        // A hang-up or an error also counts as ready: the recv or send that follows then reports
        // it.
        if (ready >= 0) return ready > 0 && (entry.revents & (what | POLLHUP | POLLERR));
        if (errno != EINTR) return false;
    }
}

std::string address_text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

int address_port(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

std::string peer_of(int sock) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // When the peer's address cannot be had, the client's name is empty, and such connections
    // share one set of per-client limits.
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
    return address_text(address);
}

// The library's view of one connection. Every read of the request keeps to its time and to
// its bytes, so that neither a slow client nor an endless body holds a thread or memory.
class BoundedStream : public httplib::Stream {
  public:
    // The head is part of the budget because the gate only peeked at it, and it is read again
    // here. A 64-byte chunk is framed by "40\r\n" and "\r\n", 6 bytes, within the 8 that an eighth
    // allows. The deadline runs from construction on the pool thread and covers head and body
    // together.
    BoundedStream(int sock, const GateLimits& limits)
        : sock_(sock),
          limits_(limits),
          deadline_(Clock::now() + limits.body_time),
          // A body in chunks carries framing besides its bytes: an eighth more than the limit
          // covers chunks of 64 bytes and more, and bounds any other.
          budget_(limits.head_bytes + limits.body_bytes + limits.body_bytes / 8 + 4096) {}

    bool is_readable() const override {
        // Bytes already in buffer_ are invisible to poll, so they are checked first; otherwise a
        // request held here in full would seem to have stalled.
        return used_ < got_ || wait_on(sock_, POLLIN, limits_.read_pause);
    }
    bool is_writable() const override { return wait_on(sock_, POLLOUT, limits_.write_pause); }

    ssize_t read(char* ptr, size_t size) override {
        // The socket is read only when the buffer is used up, so a call may return fewer bytes
        // than asked. Zero means the peer has closed, -1 a failure or a limit reached.
        if (used_ == got_) {
            const ssize_t filled = refill();
            if (filled <= 0) return filled;
        }
        const std::size_t n = std::min(size, got_ - used_);
        std::memcpy(ptr, buffer_ + used_, n);
        used_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_on(sock_, POLLOUT, limits_.write_pause)) return -1;
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process.
            const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR) return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        name_of(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        name_of(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    bool over_budget() const { return over_budget_; }

  private:
    ssize_t refill() {
        used_ = got_ = 0;
        if (read_so_far_ >= budget_) {
            // The flag lets read_body tell a request that is too large from one that broke off,
            // since both reach httplib as a failed read.
            over_budget_ = true;
            return -1;
        }
        const auto now = Clock::now();
        if (now >= deadline_) return -1;
        // The shorter of the two limits wins: with a pause of 5 s and 2 s left to the deadline,
        // the wait is 2 s.
        const auto pause =
            std::min(limits_.read_pause, std::chrono::duration_cast<milliseconds>(deadline_ - now));
        if (!wait_on(sock_, POLLIN, pause)) return -1;
        // The check above leaves at least one byte of room, so recv is never asked for zero bytes,
        // whose result would look like a closed connection.
        const std::size_t room = std::min(sizeof buffer_, budget_ - read_so_far_);
        for (;;) {
            const ssize_t n = ::recv(sock_, buffer_, room, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                got_ = static_cast<std::size_t>(n);
                read_so_far_ += got_;
            }
            return n;
        }
    }

    template <class Name>
    void name_of(Name name, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // On failure ip and port keep what the caller put in them.
        if (name(sock_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
        ip = address_text(address);
        port = address_port(address);
    }

    int sock_;
    // Held by reference, so the limits must outlive the stream; serve_socket passes the server's
    // own.
    const GateLimits& limits_;
    Clock::time_point deadline_;
    std::size_t budget_;
    std::size_t read_so_far_ = 0;
    bool over_budget_ = false;
    char buffer_[4096];
    std::size_t used_ = 0;
    std::size_t got_ = 0;
};

// The request this thread answers.
thread_local BoundedStream* current_stream = nullptr;
// Pool threads are reused, so serve_socket clears this before each request.
thread_local bool drain_wanted = false;

// Reads and drops what the client still sends, for a while, after the reply: closing with
// unread bytes would reset the connection, and the client could lose the reply with it.
void drain(int sock) {
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + milliseconds(2000);
    char scrap[16384];
    while (Clock::now() < until) {
        // One wait lasts at most a second, so a client that stays quiet that long ends the drain
        // before the two seconds are up.
        if (!wait_on(sock, POLLIN, milliseconds(millis_until(until)))) return;
        const ssize_t n = ::recv(sock, scrap, sizeof scrap, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

std::optional<std::uint64_t> content_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text must be a number that fits: "12a", "-5" and an overflowing value all become
    // the largest length, which read_body then refuses as over the limit.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::numeric_limits<std::uint64_t>::max();
    return length;
}

}  // namespace

// The state behind GatedServer, with the steps that keep its parts in agreement. A descriptor
// being watched is in heads, in head_of and in its client's count together; watch and unwatch are
// the places that change all three.
struct GatedServer::Door {
    struct Head {
        int fd;
        std::string client;
        Clock::time_point deadline;
    };

    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    // Atomic because stop_gate may set it from another thread while the loop and the pool threads
    // read it.
    std::atomic<bool> stopping{false};
    // Set at the end of run_gate, so that the destructor shuts the pools down only if that has not
    // happened.
    bool pools_down = false;
    // One buffer serves all peeks, as only the gate's thread uses it. Its size, head_bytes, is
    // also the longest head accepted.
    std::vector<char> peeked;

    // Connections still sending their head, oldest first; the gate's thread alone.
    std::list<Head> heads;
    // List iterators stay valid while other entries come and go, so a head is found and removed by
    // descriptor without a search.
    std::unordered_map<int, std::list<Head>::iterator> head_of;
    std::map<std::string, int> heads_of_client;

    std::unique_ptr<httplib::ThreadPool> requests;
    std::unique_ptr<httplib::ThreadPool> streams;
    std::mutex mutex;  // the counts below, kept by the threads that answer
    // Counts requests waiting in the pool's queue as well as those being answered.
    std::size_t requests_in_work = 0;
    int streams_open = 0;
    std::map<std::string, int> streams_of_client;

    void watch(int fd, const std::string& client, milliseconds head_time) {
        // Each connection gets the same head_time, so appending keeps the list in order of
        // deadline and the front is the next to expire.
        heads.push_back({fd, client, Clock::now() + head_time});
        head_of[fd] = std::prev(heads.end());
        ++heads_of_client[client];
        epoll_event event{};
        // Edge-triggered, because peeked bytes stay in the socket: level-triggered, half a head
        // would wake the loop without pause. Bytes that arrived before the add are still reported.
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
    }

    // Out of the gate's watch; the connection stays open (for its thread, or to be closed).
    std::string unwatch(int fd) {
        // The descriptor must be one under watch: the lookup is used unchecked.
        const auto at = head_of.find(fd);
        std::string client = at->second->client;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        // An entry is removed at zero, so the map does not grow with each address ever seen.
        if (--heads_of_client[client] == 0) heads_of_client.erase(client);
        heads.erase(at->second);
        head_of.erase(at);
        return client;
    }

    void drop(int fd) {
        // The entry goes before the close, since the system may give the same number to the next
        // connection accepted.
        unwatch(fd);
        ::close(fd);
    }

    // A reply from the gate itself (before any thread takes the request): the head it peeked
    // at is read first, so that closing does not reset the connection under the reply.
    static void refuse(int fd, std::size_t head_size, int status, const char* reason,
                       const std::string& why) {
        std::vector<char> scrap(head_size);
        [[maybe_unused]] const auto read = ::recv(fd, scrap.data(), scrap.size(), MSG_DONTWAIT);
        // The text goes into the JSON unescaped, so it must hold no quote or backslash.
        const std::string body = "{\"error\":\"" + why + "\"}";
        const std::string reply =
            "HTTP/1.1 " + std::to_string(status) + " " + reason +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
        // The gate's thread must not wait for one client, so the reply gets a single attempt and
        // the connection closes whatever came of it.
        [[maybe_unused]] const auto sent =
            ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
};

GatedServer::GatedServer(GateLimits limits) : limits_(limits), door_(std::make_unique<Door>()) {
    door_->peeked.resize(limits_.head_bytes);
    door_->requests = std::make_unique<httplib::ThreadPool>(limits_.request_threads);
    // One thread per slot, so a stream that is let in need not wait for another to end, and long
    // streams take no thread from ordinary requests.
    door_->streams = std::make_unique<httplib::ThreadPool>(limits_.stream_slots);
}

GatedServer::~GatedServer() {
    Door& door = *door_;
    if (!door.pools_down) {
        // Set before the shutdown, so that jobs still queued close their sockets without
        // answering.
        door.stopping = true;
        door.requests->shutdown();
        door.streams->shutdown();
    }
    for (int fd : {door.listen_fd, door.epoll_fd, door.wake_fd})
        if (fd >= 0) ::close(fd);
}

// Returns the port really bound, which matters when port 0 lets the system choose, or -1 with
// errno set. The first address that can be bound and listened on is used.
int GatedServer::bind_gate(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    int fd = -1;
    int error = EADDRNOTAVAIL;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        // The listening socket does not block, so the accept loop ends with an error once the
        // queue is empty.
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      at->ai_protocol);
        if (fd < 0) continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (at->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        // A burst of connections waits in the system's queue, not turned away there.
        if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            // Saved at once, as close and freeaddrinfo may change errno before it is reported.
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    Door& door = *door_;
    door.listen_fd = fd;
    // The library ends a streamed reply once this is no socket: the end of the program.
    svr_sock_ = fd;
    door.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    door.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Both are level-triggered, unlike the connections: clients still in the queue are reported
    // again on the next wait.
    for (int watched : {door.listen_fd, door.wake_fd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        ::epoll_ctl(door.epoll_fd, EPOLL_CTL_ADD, watched, &event);
    }
    return address_port(bound);
}

void GatedServer::stop_gate() {
    Door& door = *door_;
    // Set before the write, so that the loop finds it true when the wake descriptor rouses it.
    door.stopping = true;
    svr_sock_ = INVALID_SOCKET;
    if (door.wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(door.wake_fd, &one, sizeof one);
    }
}

void GatedServer::run_gate() {
    Door& door = *door_;
    std::vector<epoll_event> events(256);

    const auto dispatch = [&](int fd, std::size_t head_size, bool stream) {
        // From here on the descriptor is no longer the gate's: either refuse closes it or the pool
        // job does.
        const std::string client = door.unwatch(fd);
        std::unique_lock lock(door.mutex);
        if (stream) {
            if (door.streams_open >= limits_.stream_slots ||
                door.streams_of_client[client] >= limits_.streams_per_client) {
                // refuse makes socket calls, so the lock is released first and threads finishing
                // their work are not held up.
                lock.unlock();
                return Door::refuse(fd, head_size, 503, "Service Unavailable",
                                    "too many pages are open on this server");
            }
            // Counted before the job is queued, so that further heads in the same round already
            // see the slot taken; the job gives it back when it ends.
            ++door.streams_open;
            ++door.streams_of_client[client];
            door.streams->enqueue([this, fd, client] {
                serve_socket(fd, client, true);
                std::lock_guard done(door_->mutex);
                --door_->streams_open;
                if (--door_->streams_of_client[client] == 0) door_->streams_of_client.erase(client);
            });
            return;
        }
        // With 8 threads and a queue of 32, requests are let in until 40 are in work, and the next
        // gets the 503.
        if (door.requests_in_work >=
            static_cast<std::size_t>(limits_.request_threads) + limits_.queued_requests) {
            lock.unlock();
            return Door::refuse(fd, head_size, 503, "Service Unavailable",
                                "the server is busy: try again");
        }
        ++door.requests_in_work;
        door.requests->enqueue([this, fd, client] {
            serve_socket(fd, client, false);
            std::lock_guard done(door_->mutex);
            --door_->requests_in_work;
        });
    };

    // A connection with news: its head whole (to a thread), still coming, too long, or gone.
    const auto look = [&](int fd, std::uint32_t what) {
        // Peeking leaves the head in the socket for httplib to read from its first byte, and each
        // look sees all that has arrived so far.
        const ssize_t n =
            ::recv(fd, door.peeked.data(), door.peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return door.drop(fd);
        const std::string_view head(door.peeked.data(), static_cast<std::size_t>(n));
        std::size_t end = head.find("\r\n\r\n");
        // A head whose lines end in bare line feeds is accepted too.
        end = end == std::string_view::npos ? head.find("\n\n") : end;
        if (end != std::string_view::npos) {
            // The space or question mark ends the path, so "/events2" is not taken for a stream.
            const bool stream =
                (head.starts_with("GET /events ") || head.starts_with("GET /events?"));
            return dispatch(fd, end, stream);
        }
        // The buffer is full and holds no end of head, so waiting longer could not complete it.
        if (static_cast<std::size_t>(n) >= door.peeked.size()) {
            door.unwatch(fd);
            return Door::refuse(fd, static_cast<std::size_t>(n), 431,
                                "Request Header Fields Too Large",
                                "the request's head is too long");
        }
        // Checked last, so a client that closed its sending side after a whole head is still
        // answered; with only part of one, the rest can never come.
        if (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) door.drop(fd);
    };

    const auto take_connections = [&] {
        for (;;) {
            // Accepted sockets are left blocking for the pool threads, which is why the gate
            // passes MSG_DONTWAIT on its own calls.
            const int fd = ::accept4(door.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the oldest head still coming makes room.
                if ((errno == EMFILE || errno == ENFILE) && !door.heads.empty()) {
                    door.drop(door.heads.front().fd);
                    continue;
                }
                return;
            }
            // A reply is a few small writes: without this, each request after the first on a
            // kept-alive connection waits for the client's delayed acknowledgement (40 ms).
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            const std::string client = peer_of(fd);
            if (static_cast<int>(door.heads.size()) >= limits_.heads_in_all)
                door.drop(door.heads.front().fd);
            // A client at its limit loses its own oldest unfinished head, the first match in an
            // ordered list, and the newcomer is kept.
            if (door.heads_of_client[client] >= limits_.heads_per_client) {
                const auto oldest =
                    std::find_if(door.heads.begin(), door.heads.end(),
                                 [&](const Door::Head& head) { return head.client == client; });
                if (oldest != door.heads.end()) door.drop(oldest->fd);
            }
            door.watch(fd, client, limits_.head_time);
        }
    };

    while (!door.stopping) {
        // The front has the earliest deadline, so no other head can expire during this wait.
        const int timeout = door.heads.empty() ? 1000 : millis_until(door.heads.front().deadline);
        const int ready =
            ::epoll_wait(door.epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < ready && !door.stopping; ++i) {
            // An earlier event in this round may have dropped this descriptor, so it is looked at
            // only while head_of still has it.
            const int fd = events[i].data.fd;
            if (fd == door.listen_fd)
                take_connections();
            else if (fd != door.wake_fd && door.head_of.count(fd))
                look(fd, events[i].events);
        }
        // A head not whole in its time: the connection goes, its thread never taken.
        const auto now = Clock::now();
        while (!door.heads.empty() && door.heads.front().deadline <= now)
            door.drop(door.heads.front().fd);
    }
    while (!door.heads.empty()) door.drop(door.heads.front().fd);
    ::close(door.listen_fd);
    // Keeps the destructor from closing a number that may by then belong to something else.
    door.listen_fd = -1;
    // shutdown waits for the threads to finish. Once stopping is set, serve_socket answers nothing
    // more and just closes what was queued.
    door.requests->shutdown();
    door.streams->shutdown();
    door.pools_down = true;
}

void GatedServer::serve_socket(int sock, const std::string&, bool) {
    if (!door_->stopping) {
        BoundedStream stream(sock, limits_);
        // Gives read_body, called further down on this same thread, a way to ask about the byte
        // budget.
        current_stream = &stream;
        drain_wanted = false;
        bool closed = false;
        // The `true` asks httplib to close after this reply, so a connection carries one request.
        process_request(stream, true, closed, nullptr);
        current_stream = nullptr;
        // Must come before the socket is closed below, and after the reply has been written.
        if (drain_wanted) drain(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

GatedServer::BodyRead GatedServer::read_body(const httplib::Request& req,
                                             const httplib::ContentReader& reader,
                                             std::string& body) {
    body.clear();
    const auto length = content_length(req);
    // A declared length over the limit is refused before any of the body is read; the client may
    // still be sending it, hence the drain.
    if (length && *length > limits_.body_bytes) {
        drain_after_reply();
        return BodyRead::too_large;
    }
    // Without a length and not chunked, a request has no body.
    if (!length && req.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos)
        return BodyRead::whole;
    bool too_large = false;
    const bool read = reader([&](const char* data, std::size_t size) {
        // A body of exactly the limit passes: with a limit of 1000 and 900 held, 100 more fit and
        // 101 do not. Returning false makes reader fail.
        if (body.size() + size > limits_.body_bytes) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (read) return BodyRead::whole;
    // The caller never gets part of a body. A failure counts as too_large if the body or its
    // framing passed a limit, and as broken otherwise, such as a timeout or a lost connection.
    body.clear();
    if (too_large || (current_stream && current_stream->over_budget())) {
        drain_after_reply();
        return BodyRead::too_large;
    }
    return BodyRead::broken;
}

void GatedServer::drain_after_reply() {
    // Takes effect only on the calling thread, so it must be called on the one answering the
    // request.
    drain_wanted = true;
}

}  // namespace host
