// The door of the page's server. The HTTP library reads each request on a thread of its pool,
// a byte at a time and with a time-out per read only, so a client that sends nothing, or a byte
// now and then, holds a thread for as long as it likes, and a body sent in chunks is read
// whole whatever its size. So the connections are taken here instead: one thread waits for
// every connection's request head at once (each gets a few seconds for the whole head, and a
// client that opens too many loses its oldest), and only a request whose head has arrived
// whole goes to a thread, the event streams to slots of their own. There the library reads it
// through a stream that bounds the time and the bytes of the whole request, so that a body is
// refused as it arrives, chunked or not, once it passes the limit.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace host {

struct GateLimits {
    // From the connection to the end of its request head (request line and headers).
    std::chrono::milliseconds head_time{5000};
    // Longest pause within a body, and the whole body.
    std::chrono::milliseconds read_pause{2000};
    std::chrono::milliseconds body_time{10000};
    // A reply the client does not take: how long each write may wait.
    std::chrono::milliseconds write_pause{5000};
    std::size_t head_bytes = 16 * 1024;
    std::size_t body_bytes = 1 << 20;
    // Connections still sending their head: of one client, and of all.
    int heads_per_client = 64;
    int heads_in_all = 4096;
    // Threads for requests; a queue behind them.
    int request_threads = 32;
    std::size_t queued_requests = 1024;
    // Event streams: slots in all and of one client.
    int stream_slots = 128;
    int streams_per_client = 32;
};

class GatedServer : public httplib::Server {
  public:
    explicit GatedServer(GateLimits limits = {});
    ~GatedServer() override;

    // Listens on HOST:PORT (0: any free port); the port, or -1 with errno set.
    int bind_gate(const std::string& host, int port);
    // Takes connections until stop_gate(); on the calling thread.
    void run_gate();
    void stop_gate();

    const GateLimits& limits() const { return limits_; }

    enum class BodyRead { whole, too_large, broken };
    // The body of the request being answered on this thread, read as it arrives: refused
    // (too_large) as soon as it passes the limit, chunked or not.
    BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                       std::string& body);
    // Once the reply is sent, the rest of what the client sends is read and dropped (for a
    // while) before the connection closes, so that the client gets the reply rather than a
    // reset: for a request answered before its body was read.
    static void drain_after_reply();

  private:
    struct Door;
    void serve_socket(int sock, const std::string& client, bool stream);

    GateLimits limits_;
    std::unique_ptr<Door> door_;
};

}  // namespace host
