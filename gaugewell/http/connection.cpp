#include "gaugewell/http/connection.hpp"

#include "gaugewell/http/server_core.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <string_view>

namespace gaugewell::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t read_chunk = std::size_t{16} * 1024;
// How long a closing connection keeps reading what the peer still sends, so that closing with
// unread input (which makes the kernel send RST) cannot destroy the last response in flight.
constexpr std::chrono::seconds linger_time{3};

} // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, asio::ip::tcp::socket socket)
    : core_(std::move(core)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

Connection::~Connection() {
    h2_close_session();
    core_->forget(this);
}

void Connection::start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (self->mode_ != Mode::sniffing)
            return;
        // The first request head must arrive in time, as any later one.
        self->set_deadline(Clock::now() + self->core_->limits().header_timeout);
        self->read();
    });
}

void Connection::drain() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->on_drain(); });
}

void Connection::on_drain() {
    if (draining_)
        return;
    draining_ = true;
    switch (mode_) {
    case Mode::sniffing:
        close(); // no complete request yet
        return;
    case Mode::http1:
        // Between requests, or part-way through one: nothing is owed to the client. Otherwise the
        // response being written finishes first (h1_after_write).
        if (!writing_)
            close();
        return;
    case Mode::http2:
        h2_drain();
        return;
    case Mode::lingering:
    case Mode::closed:
        return;
    }
}

void Connection::read() {
    if (reading_)
        return;
    reading_ = true;
    socket_.async_read_some(in_.prepare(read_chunk),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) { self->on_read(ec, n); });
}

void Connection::on_read(const error_code& ec, std::size_t n) {
    reading_ = false;
    if (mode_ == Mode::closed)
        return;
    if (ec) {
        close(); // reset, end of stream (also mid-request), or closed by us
        return;
    }
    in_.commit(n);
    switch (mode_) {
    case Mode::sniffing:
        sniff();
        return;
    case Mode::http1:
        h1_process();
        return;
    case Mode::http2:
        h2_received();
        return;
    case Mode::lingering:
        in_.consume(in_.size());
        read();
        return;
    case Mode::closed:
        return;
    }
}

void Connection::sniff() {
    const auto* data = static_cast<const char*>(in_.data().data());
    const std::size_t n = std::min(in_.size(), h2_preface.size());
    if (std::string_view(data, n) != h2_preface.substr(0, n)) {
        mode_ = Mode::http1;
        h1_process();
        return;
    }
    if (n < h2_preface.size()) {
        read(); // a prefix of the preface so far
        return;
    }
    mode_ = Mode::http2;
    if (!h2_start())
        close();
}

void Connection::write() {
    writing_ = true;
    asio::async_write(socket_, out_.buffers(),
                      [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_written(ec); });
}

void Connection::on_written(const error_code& ec) {
    writing_ = false;
    out_.clear();
    if (mode_ == Mode::closed)
        return;
    if (ec) {
        close();
        return;
    }
    if (mode_ == Mode::http1)
        h1_after_write();
    else if (mode_ == Mode::http2)
        h2_after_write();
}

void Connection::set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    // A later deadline is picked up when the armed timer fires; only an earlier one re-arms, which
    // keeps timer operations off the path of a steady stream of requests.
    if (deadline < armed_for_)
        arm_timer(deadline);
}

void Connection::arm_timer(Clock::time_point at) {
    armed_for_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) { self->on_timer(ec); });
}

void Connection::on_timer(const error_code& ec) {
    if (ec == asio::error::operation_aborted || mode_ == Mode::closed)
        return;
    armed_for_ = Clock::time_point::max();
    if (Clock::now() >= deadline_) {
        close();
        return;
    }
    arm_timer(deadline_);
}

void Connection::linger() {
    if (mode_ == Mode::closed || mode_ == Mode::lingering)
        return;
    mode_ = Mode::lingering;
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    in_.consume(in_.size());
    set_deadline(Clock::now() + linger_time);
    read();
}

void Connection::close() {
    if (mode_ == Mode::closed)
        return;
    mode_ = Mode::closed;
    error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

} // namespace gaugewell::http::detail
