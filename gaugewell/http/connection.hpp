// One accepted socket. The first bytes decide its protocol: the HTTP/2 client preface makes it an
// HTTP/2 connection (prior knowledge), anything else HTTP/1.x. All of a connection's handlers run
// on its own strand, so it needs no locks; the server reaches it only through start() and drain().
#pragma once

#include "gaugewell/http/output_queue.hpp"
#include "gaugewell/http/request_parser.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

struct nghttp2_session;

namespace gaugewell::http::detail {

class ServerCore;
struct H2Callbacks;

// One HTTP/2 request stream and the response it gets.
struct H2Stream {
    std::int32_t id = 0;
    std::list<H2Stream>::iterator self;
    std::shared_ptr<const std::string> body;
    std::size_t scheduled = 0; // body bytes handed to nghttp2 for framing
    std::size_t sent = 0;      // body bytes queued for the socket
    std::size_t header_bytes = 0;
    std::size_t body_bytes = 0;
    bool head = false;
    bool header_too_large = false;
    bool answered = false;
    bool reset_after_response = false; // refused while the request was still arriving
    std::array<char, 24> content_length{};
    std::size_t content_length_size = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    // Both may be called from any thread.
    void start();
    void drain();

  private:
    friend struct H2Callbacks;
    using Clock = std::chrono::steady_clock;
    enum class Mode : std::uint8_t { sniffing, http1, http2, lingering, closed };

    // Common.
    void read();
    void on_read(const boost::system::error_code& ec, std::size_t n);
    void write();
    void on_written(const boost::system::error_code& ec);
    void on_drain();
    void sniff();
    void set_deadline(Clock::time_point deadline);
    void arm_timer(Clock::time_point at);
    void on_timer(const boost::system::error_code& ec);
    void linger();
    void close();

    // HTTP/1.x.
    void h1_process();
    void h1_respond(const RequestParser& request, bool keep_alive);
    void h1_reject(const boost::system::error_code& ec);
    void h1_after_write();

    // HTTP/2.
    bool h2_start();
    void h2_received();
    void h2_flush();
    void h2_after_write();
    void h2_drain();
    void h2_close_session();
    H2Stream* h2_new_stream(std::int32_t id);
    void h2_release_stream(H2Stream* stream);
    void h2_respond(H2Stream& stream, int status);

    std::shared_ptr<ServerCore> core_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    Clock::time_point deadline_;
    Clock::time_point armed_for_ = Clock::time_point::max();
    boost::beast::flat_buffer in_;
    OutputQueue out_;
    Mode mode_ = Mode::sniffing;
    bool reading_ = false;
    bool writing_ = false;
    bool draining_ = false;

    // HTTP/1.x: the request being parsed (none between requests).
    std::optional<RequestParser> parser_;
    Clock::time_point request_began_;
    bool continue_sent_ = false;
    bool close_after_write_ = false;

    // HTTP/2.
    nghttp2_session* h2_ = nullptr;
    std::list<H2Stream> h2_streams_; // open streams
    std::list<H2Stream> h2_spare_;   // released ones, reused so steady streams allocate nothing
};

} // namespace gaugewell::http::detail
