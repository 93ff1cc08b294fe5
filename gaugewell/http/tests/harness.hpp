// Test support: a server on 127.0.0.1 port 0 run by two io threads, and small blocking clients
// on plain sockets with deadlines, so that a hanging server fails a test instead of stalling it.
#pragma once

#include "gaugewell/http/http_server.hpp"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gaugewell::http::testing {

using namespace std::chrono_literals;

inline constexpr auto patience = 5s; // upper bound for anything the server should do promptly

// Every call renders a new body that names the call, so tests can tell responses apart and see
// that each request was rendered once, in order.
class CountingRenderer {
  public:
    std::shared_ptr<const std::string> operator()() { return std::make_shared<const std::string>(body(++calls_)); }
    int calls() const { return calls_; }
    static std::string body(int n) { return "gaugewell_test_render " + std::to_string(n) + ".0\n# EOF\n"; }

  private:
    std::atomic<int> calls_{0};
};

class Harness {
  public:
    explicit Harness(Limits limits = {}, Renderer render = {}) : guard_(io_.get_executor()) {
        if (!render)
            render = [state = state_] { return state->counter(); };
        auto bound = Server::bind(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}, std::move(render), limits);
        if (!bound) {
            ADD_FAILURE() << bound.error();
            return;
        }
        server_ = *bound;
        // The callback holds the state it writes, not the harness: it may run while the io
        // context is being torn down after a failed test.
        server_->start([state = state_](std::optional<std::string> error) {
            std::scoped_lock lock(state->mutex);
            ++state->stopped_calls;
            state->stop_error = std::move(error);
            state->stopped.notify_all();
        });
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    Harness(Harness&&) = delete;
    Harness& operator=(Harness&&) = delete;

    ~Harness() {
        if (server_) {
            server_->shutdown();
            wait_stopped();
        }
        guard_.reset();
        io_.stop();
        for (auto& t : threads_)
            t.join();
    }

    Server& server() { return *server_; }
    std::uint16_t port() const { return server_ ? server_->local_endpoint().port() : 0; }
    int renders() const { return state_->counter.calls(); }

    // True once on_stopped has run (within `timeout`).
    bool wait_stopped(std::chrono::milliseconds timeout = patience) {
        std::unique_lock lock(state_->mutex);
        return state_->stopped.wait_for(lock, timeout, [this] { return state_->stopped_calls > 0; });
    }
    int stopped_calls() {
        std::scoped_lock lock(state_->mutex);
        return state_->stopped_calls;
    }
    std::optional<std::string> stop_error() {
        std::scoped_lock lock(state_->mutex);
        return state_->stop_error;
    }

  private:
    struct State {
        CountingRenderer counter;
        std::mutex mutex;
        std::condition_variable stopped;
        int stopped_calls = 0;
        std::optional<std::string> stop_error;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::shared_ptr<Server> server_;
    std::vector<std::thread> threads_;
};

// A blocking TCP client on 127.0.0.1 whose every wait has a deadline.
class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&&) = delete;
    Client& operator=(Client&&) = delete;
    ~Client() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Appends what arrives within `timeout` to the buffer; false on timeout, end or error.
    bool receive(std::chrono::milliseconds timeout = patience) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        std::array<char, 65536> chunk{};
        const auto n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }

    // True if the peer closes (end of stream or reset) within `timeout`; data before the end is
    // kept in the buffer.
    bool wait_closed(std::chrono::milliseconds timeout = patience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            if (!receive(left) && !closed_)
                return false;
        }
        return true;
    }

    // True if nothing at all arrives (and the connection stays open) for `quiet`.
    bool silent_for(std::chrono::milliseconds quiet) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        return ::poll(&p, 1, static_cast<int>(quiet.count())) == 0;
    }

    struct Response {
        std::string status_line;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        std::optional<std::string> header(std::string_view name) const {
            for (const auto& [n, v] : headers)
                if (std::equal(n.begin(), n.end(), name.begin(), name.end(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                    return v;
            return std::nullopt;
        }
    };

    // Reads one HTTP/1.x response; the body is Content-Length bytes unless `head_request`.
    std::optional<Response> read_response(bool head_request = false) {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!receive())
                return std::nullopt;
        Response r;
        std::string_view head(buffer_.data(), end);
        auto line_end = head.find("\r\n");
        r.status_line = std::string(head.substr(0, line_end));
        while (line_end != std::string_view::npos) {
            head.remove_prefix(line_end + 2);
            line_end = head.find("\r\n");
            const auto line = head.substr(0, line_end);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        buffer_.erase(0, end + 4);
        std::size_t length = 0;
        if (auto cl = r.header("Content-Length"); cl && !head_request && !r.status_line.contains(" 100 "))
            length = std::stoul(*cl);
        while (buffer_.size() < length)
            if (!receive())
                return std::nullopt;
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return r;
    }

    std::string& buffer() { return buffer_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

// A renderer that blocks until released, to hold a response in progress. Releases itself when
// destroyed so a failing test cannot leave an io thread blocked.
class Gate {
  public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    Gate(Gate&&) = delete;
    Gate& operator=(Gate&&) = delete;
    ~Gate() { release(); }

    Renderer renderer() {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
            return std::make_shared<const std::string>(std::string(100'000, 'm') + "\n# EOF\n");
        };
    }
    static std::size_t body_size() { return 100'000 + 7; }

    bool wait_entered(std::chrono::milliseconds timeout = patience) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->entered > 0; });
    }
    void release() {
        std::scoped_lock lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace gaugewell::http::testing
