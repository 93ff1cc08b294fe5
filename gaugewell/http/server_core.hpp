// The listening side of the server: accept loop, connection registry and drain bookkeeping.
#pragma once

#include "gaugewell/http/http_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace gaugewell::http::detail {

class Connection;

class ServerCore final : public Server, public std::enable_shared_from_this<ServerCore> {
  public:
    ServerCore(boost::asio::io_context& io, Renderer render, const Limits& limits);
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;
    ServerCore(ServerCore&&) = delete;
    ServerCore& operator=(ServerCore&&) = delete;
    ~ServerCore() override;

    // Opens, binds and listens; the error is the bind message shown to operators.
    std::optional<std::string> listen(const boost::asio::ip::tcp::endpoint& endpoint);

    void start(std::function<void(std::optional<std::string> error)> on_stopped) override;
    void shutdown() override;
    boost::asio::ip::tcp::endpoint local_endpoint() const override { return local_; }

    // For connections.
    const Limits& limits() const { return limits_; }
    std::shared_ptr<const std::string> render() const;
    void forget(Connection* connection);

  private:
    void accept();
    void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void stop(std::optional<std::string> error);
    void close_acceptor();
    // Called with mutex_ held; returns the callback to run (outside the lock) once the server
    // has ended.
    std::function<void(std::optional<std::string>)> take_finish_callback();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer backoff_;
    Renderer render_;
    Limits limits_;
    boost::asio::ip::tcp::endpoint local_;

    std::mutex mutex_;
    std::unordered_set<Connection*> connections_;
    std::function<void(std::optional<std::string>)> on_stopped_;
    std::optional<std::string> error_;
    bool started_ = false;
    bool stopping_ = false;
    bool acceptor_closed_ = false;
    bool paused_ = false; // at the connection cap; accepting resumes when one closes
    bool finished_ = false;
};

} // namespace gaugewell::http::detail
