/*
 * Sets up the listening socket and runs the accept loop on one strand, giving each accepted
 * connection its own strand and keeping a raw pointer to it in a set guarded by mutex_. Accept
 * errors are sorted into retry now, retry after a pause, or stop the server. stop() marks the
 * server as stopping, closes the acceptor on its strand and drains every live connection;
 * connections call forget() as they end. on_stopped runs once, from whichever of start, forget or
 * close_acceptor first finds the server started, stopping, with its acceptor closed and no
 * connections left.
 */
#include "gaugewell/http/connection.hpp"
#include "gaugewell/http/server_core.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <utility>
#include <vector>

namespace gaugewell::http {

std::expected<std::shared_ptr<Server>, std::string> Server::bind(boost::asio::io_context& io,
                                                                 const boost::asio::ip::tcp::endpoint& endpoint,
                                                                 Renderer render, Limits limits) {
    auto server = std::make_shared<detail::ServerCore>(io, std::move(render), limits);
    if (auto error = server->listen(endpoint))
        return std::unexpected(std::move(*error));
    return server;
}

namespace detail {

namespace {

using boost::system::error_code;
namespace asio = boost::asio;

// After running out of descriptors or memory, accepting again at once would spin; pause like
// mature servers do and let connections close in the meantime.
constexpr std::chrono::milliseconds accept_backoff{100};

enum class AcceptFailure { transient, resources, fatal };

AcceptFailure classify(const error_code& ec) {
    // Errors outside the system category cannot be matched against errno values, so they are
    // treated as fatal.
    if (ec.category() != boost::system::system_category())
        return AcceptFailure::fatal;
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        // Out of descriptors or memory: retried after accept_backoff.
        return AcceptFailure::resources;
    // accept(2): errors of the pending connection itself, or network errors passed on by Linux,
    // are to be treated like EAGAIN.
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return AcceptFailure::transient;
    default:
        return AcceptFailure::fatal;
    }
}

std::string to_text(const asio::ip::tcp::endpoint& endpoint) {
    std::ostringstream out;
    out << endpoint; // 0.0.0.0:6254, [::1]:6254
    return std::move(out).str();
}

} // namespace

ServerCore::ServerCore(asio::io_context& io, Renderer render, const Limits& limits)
    : io_(io), strand_(asio::make_strand(io)), acceptor_(strand_), backoff_(strand_), render_(std::move(render)),
      limits_(limits) {
    // A limit of zero would never let a connection in, so it is raised to 1.
    if (limits_.max_connections == 0)
        limits_.max_connections = 1;
}

ServerCore::~ServerCore() = default;

std::optional<std::string> ServerCore::listen(const asio::ip::tcp::endpoint& endpoint) {
    error_code ec;
    // Every failing step reports the same text, built from the endpoint and the error of that
    // step.
    auto fail = [&] { return "error binding to " + to_text(endpoint) + ": " + ec.message(); };
    if (acceptor_.open(endpoint.protocol(), ec); ec)
        return fail();
    // A restart must not fail on connections of the previous process still in TIME_WAIT.
    if (acceptor_.set_option(asio::socket_base::reuse_address(true), ec); ec)
        return fail();
    if (acceptor_.bind(endpoint, ec); ec)
        return fail();
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec)
        return fail();
    // After binding port 0 this gives the port the system actually chose.
    local_ = acceptor_.local_endpoint(ec);
    if (ec)
        return fail();
    return std::nullopt;
}

void ServerCore::start(std::function<void(std::optional<std::string> error)> on_stopped) {
    std::function<void(std::optional<std::string>)> done;
    {
        std::scoped_lock lock(mutex_);
        if (started_)
            return;
        started_ = true;
        on_stopped_ = std::move(on_stopped);
        // A shutdown that came before start cannot finish while started_ is false, so it is
        // completed here instead of starting the accept loop.
        done = take_finish_callback(); // shut down before it was started
    }
    if (done) {
        done(error_);
        return;
    }
    asio::post(strand_, [self = shared_from_this()] { self->accept(); });
}

void ServerCore::shutdown() {
    stop(std::nullopt);
}

// A null body from the renderer is replaced by one shared empty string, so callers can always
// dereference the result.
std::shared_ptr<const std::string> ServerCore::render() const {
    auto body = render_();
    if (!body) {
        static const auto empty = std::make_shared<const std::string>();
        return empty;
    }
    return body;
}

// Runs on strand_.
void ServerCore::accept() {
    {
        std::scoped_lock lock(mutex_);
        if (stopping_)
            return;
        if (connections_.size() >= limits_.max_connections) {
            // Leave further clients in the kernel's backlog rather than accepting and dropping
            // them: they are served as soon as a connection closes.
            paused_ = true;
            return;
        }
    }
    // Each socket gets its own strand, so connections run in parallel on the io threads while the
    // acceptor stays on strand_.
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](const error_code& ec, asio::ip::tcp::socket socket) {
                               self->on_accept(ec, std::move(socket));
                           });
}

// Runs on strand_.
void ServerCore::on_accept(const error_code& ec, asio::ip::tcp::socket socket) {
    // A closed acceptor ends the loop without scheduling another accept.
    if (ec == asio::error::operation_aborted)
        return; // the acceptor was closed by a drain
    if (ec) {
        switch (classify(ec)) {
        case AcceptFailure::transient:
            asio::post(strand_, [self = shared_from_this()] { self->accept(); });
            return;
        case AcceptFailure::resources:
            backoff_.expires_after(accept_backoff);
            // close_acceptor cancels this wait, and a cancelled wait reports an error, so no
            // accept runs after a drain.
            backoff_.async_wait([self = shared_from_this()](const error_code& wait_ec) {
                if (!wait_ec)
                    self->accept();
            });
            return;
        case AcceptFailure::fatal:
            stop("error accepting connections: " + ec.message());
            return;
        }
    }

    error_code ignored;
    // Responses leave in one gathered write; Nagle would only hold back their last segment.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket));
    {
        std::scoped_lock lock(mutex_);
        // stop() collects connections under this same lock, so any connection inserted here is
        // sure to be drained.
        if (stopping_)
            return; // dropping it closes the socket
        connections_.insert(connection.get());
    }
    connection->start();
    accept();
}

// Called when a connection ends; it may resume a paused accept loop and may be the call that
// finishes the server.
void ServerCore::forget(Connection* connection) {
    std::function<void(std::optional<std::string>)> done;
    bool resume = false;
    {
        std::scoped_lock lock(mutex_);
        connections_.erase(connection);
        if (paused_ && !stopping_ && connections_.size() < limits_.max_connections) {
            paused_ = false;
            resume = true;
        }
        done = take_finish_callback();
    }
    if (resume)
        asio::post(strand_, [self = shared_from_this()] { self->accept(); });
    if (done)
        done(error_);
}

void ServerCore::stop(std::optional<std::string> error) {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::scoped_lock lock(mutex_);
        // Only the first call has effect: the first error or the plain shutdown is the one
        // reported.
        if (stopping_)
            return;
        stopping_ = true;
        error_ = std::move(error);
        open.reserve(connections_.size());
        // Only connections still owned by a shared_ptr are drained; drain() is called outside the
        // lock.
        for (auto* c : connections_)
            if (auto alive = c->weak_from_this().lock())
                open.push_back(std::move(alive));
    }
    // The acceptor is closed on strand_, where all of its operations run.
    asio::post(strand_, [self = shared_from_this()] { self->close_acceptor(); });
    for (auto& c : open)
        c->drain();
}

// Runs on strand_.
void ServerCore::close_acceptor() {
    error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
    std::function<void(std::optional<std::string>)> done;
    {
        std::scoped_lock lock(mutex_);
        acceptor_closed_ = true;
        done = take_finish_callback();
    }
    if (done)
        done(error_);
}

std::function<void(std::optional<std::string>)> ServerCore::take_finish_callback() {
    // The caller holds mutex_. The callback is returned only once, after start, after stop, after
    // the acceptor has closed and when no connection is left, and it is moved out so that the
    // caller can run it outside the lock.
    if (finished_ || !started_ || !stopping_ || !acceptor_closed_ || !connections_.empty())
        return {};
    finished_ = true;
    auto done = std::move(on_stopped_);
    on_stopped_ = nullptr;
    return done;
}

} // namespace detail
} // namespace gaugewell::http
