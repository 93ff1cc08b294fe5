// The exporter's HTTP endpoint: HTTP/1.1 with keep-alive and cleartext HTTP/2 with prior
// knowledge on one listening socket. Every request, whatever its method, path, headers or body,
// is answered 200 with the OpenMetrics content type and the body the renderer returns (HEAD:
// headers only). The server never touches a device: the renderer only encodes memory.
#pragma once

// clang-format off
#include <utility> // must come before Asio with g++ 12
// clang-format on

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gaugewell::http {

inline constexpr const char* openmetrics_content_type = "application/openmetrics-text;version=1.0.0;charset=utf-8";

// Limits that keep idle or slow clients from starving a scraper.
struct Limits {
    std::size_t max_header_bytes = std::size_t{16} * 1024; // larger request heads get 431
    std::size_t max_body_bytes = std::size_t{1024} * 1024; // larger bodies close the connection (413)
    std::chrono::seconds header_timeout{30};               // a request head must arrive within this
    std::chrono::seconds idle_timeout{60};                 // idle keep-alive connections close after this
    std::size_t max_connections = 1024;                    // further connections wait in the backlog
};

// Produces the body of one response; called on an HTTP thread for every request. The returned
// text may be shared between responses and must not change afterwards.
using Renderer = std::function<std::shared_ptr<const std::string>()>;

class Server {
  public:
    virtual ~Server() = default;

    // Binds and listens on `endpoint`. The error text is "error binding to " + address +
    // ": " + the system's message (e.g. "error binding to 0.0.0.0:6254: Address already in use").
    static std::expected<std::shared_ptr<Server>, std::string> bind(boost::asio::io_context& io,
                                                                    const boost::asio::ip::tcp::endpoint& endpoint,
                                                                    Renderer render, Limits limits = {});

    // Starts accepting; connections run on the threads that run `io`. `on_stopped` is called
    // once, when the server has ended: after a drain once every connection has closed (with no
    // error), or when the server failed as a whole (with its error text; it then stops accepting
    // and drains the connections it has before calling).
    virtual void start(std::function<void(std::optional<std::string> error)> on_stopped) = 0;
    // Graceful drain, callable from any thread, effective once: stop accepting; HTTP/1 connections
    // close after the response in progress (idle ones at once); HTTP/2 connections get GOAWAY with
    // the last processed stream and close after their open streams. No time limit.
    virtual void shutdown() = 0;
    // The bound address (useful when binding port 0).
    virtual boost::asio::ip::tcp::endpoint local_endpoint() const = 0;
};

} // namespace gaugewell::http
