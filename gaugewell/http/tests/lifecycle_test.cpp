/*
 * Exercises the server's lifecycle: bind errors, draining on `shutdown()` for HTTP/1.1 and HTTP/2
 * connections, running out of file descriptors, and a listener that fails under it. The tests
 * follow a common order: put connections into particular states, trigger the stop, check that the
 * connections close, then `wait_stopped`. After that they check the recorded stop error, the count
 * of stop notifications and the render count. `Client` is a raw TCP HTTP/1.1 client and `H2Client`
 * speaks HTTP/2; `Harness` runs the server and records how it ended.
 */
#include "h2_client.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace gaugewell::http::testing {
namespace {

// The acceptor closes on the server's own strand shortly after shutdown() returns.
bool refuses_connections(std::uint16_t port) {
    // Polls every 10 ms until the deadline, because the close happens asynchronously.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh connection attempt each time; the first refusal means the acceptor is closed.
        if (!Client(port).connected())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Lifecycle, BindFailureNamesTheAddressAndTheSystemError) {
    Harness first;
    const auto port = std::to_string(first.port());
    struct Case {
        std::string address;
        std::uint16_t port;
        std::string message;
    };
    const std::vector<Case> cases{
        {"127.0.0.1", first.port(), "error binding to 127.0.0.1:" + port + ": Address already in use"},
        // TEST-NET-1 is never assigned to a local interface.
        {"192.0.2.1", 9, "error binding to 192.0.2.1:9: Cannot assign requested address"},
    };
    for (const auto& c : cases) {
        boost::asio::io_context io;
        // The renderer is never called because the bind must fail before anything is served.
        auto r = Server::bind(io, {boost::asio::ip::make_address(c.address), c.port}, [] { return nullptr; });
        ASSERT_FALSE(r.has_value());
        // The message is "error binding to <address>:<port>: " followed by the system's error
        // text.
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(Lifecycle, DrainClosesIdleConnectionsAtOnceAndStopsOnce) {
    Harness h;
    Client idle(h.port());
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.read_response().has_value());
    // Three connection states: finished and idle, mid-request, and connected without a byte sent.
    Client half_request(h.port());
    ASSERT_TRUE(half_request.send("GET / HTTP/1.1\r\nHost:"));
    Client silent(h.port());
    ASSERT_TRUE(silent.silent_for(50ms)); // accepted and waiting

    h.server().shutdown();
    EXPECT_TRUE(idle.wait_closed());
    EXPECT_TRUE(half_request.wait_closed());
    EXPECT_TRUE(silent.wait_closed());
    // Empty buffers show that draining wrote nothing more to the idle connection and nothing at
    // all to the half-sent request.
    EXPECT_TRUE(idle.buffer().empty());
    EXPECT_TRUE(half_request.buffer().empty());
    ASSERT_TRUE(h.wait_stopped());
    EXPECT_EQ(h.stop_error(), std::nullopt);
    EXPECT_TRUE(refuses_connections(h.port()));

    // A second shutdown is a no-op: the stop is reported once and nothing new is rendered.
    h.server().shutdown();
    EXPECT_EQ(h.stopped_calls(), 1);
    EXPECT_EQ(h.renders(), 1);
}

TEST(Lifecycle, DrainSendsGoawayToAnIdleHttp2ConnectionThenCloses) {
    Harness h;
    auto client = std::make_unique<H2Client>(h.port());
    const auto first = client->submit("GET", "/");
    ASSERT_TRUE(client->run_until([&] { return client->all_closed(); }));

    h.server().shutdown();
    ASSERT_TRUE(client->run_until([&] { return client->peer_closed(); }));
    // GOAWAY names the last stream the server processed, here the one completed request.
    EXPECT_EQ(client->goaway_last_stream(), first);
    EXPECT_EQ(client->goaway_error(), NGHTTP2_NO_ERROR);
    // The server finishes only after the client's side closes, so the client is destroyed before
    // waiting.
    client.reset();
    EXPECT_TRUE(h.wait_stopped());
}

TEST(Lifecycle, AResponseInProgressCompletesAcrossTheDrain) {
    for (const bool h2 : {false, true}) {
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        Gate gate;
        // The gate's renderer blocks inside the render until `release()`, holding a request in
        // progress across the shutdown.
        Harness h({}, gate.renderer());
        std::optional<Client> h1_client;
        std::optional<H2Client> h2_client;
        std::int32_t id = 0;
        if (h2) {
            h2_client.emplace(h.port());
            id = h2_client->submit("GET", "/metrics");
            // The condition is never true, so this just pumps I/O for the full 50 ms.
            h2_client->run_until([] { return false; }, 50ms); // sends the request
        } else {
            h1_client.emplace(h.port());
            ASSERT_TRUE(h1_client->send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        ASSERT_TRUE(gate.wait_entered());

        h.server().shutdown();
        EXPECT_TRUE(refuses_connections(h.port()));
        EXPECT_FALSE(h.wait_stopped(100ms)); // the scrape still holds the server open
        gate.release();

        if (h2) {
            ASSERT_TRUE(h2_client->run_until([&] { return h2_client->peer_closed(); }));
            const auto& s = h2_client->stream(id);
            EXPECT_EQ(s.status, 200);
            EXPECT_EQ(s.body.size(), Gate::body_size());
            // GOAWAY names the in-flight stream as processed, so it completes instead of being
            // refused.
            EXPECT_EQ(h2_client->goaway_last_stream(), id);
        } else {
            const auto r = h1_client->read_response();
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
            EXPECT_EQ(r->body.size(), Gate::body_size());
            EXPECT_TRUE(h1_client->wait_closed());
        }
        // The server lingers for the client's end of the connection; this client is done.
        h1_client.reset();
        h2_client.reset();
        EXPECT_TRUE(h.wait_stopped());
        EXPECT_EQ(h.stopped_calls(), 1);
    }
}

TEST(Lifecycle, RunningOutOfDescriptorsPausesAcceptingInsteadOfFailing) {
    Harness h;
    Client first(h.port());
    ASSERT_TRUE(first.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(first.read_response().has_value());

    // Leave no descriptor for the server's next accept: the client below takes the last one.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // `dup` returns the lowest free descriptor. Capping `rlim_cur` at probe + 1 lets the process
    // open only up to that number. For example, with a probe of 7 and a limit of 8, the client
    // socket takes 7 and the server's accept has none left.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto second = std::make_unique<Client>(h.port());
    ASSERT_TRUE(second->connected());
    ASSERT_TRUE(second->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // No response for 300 ms shows that the server is not accepting, rather than accepting and
    // failing.
    EXPECT_TRUE(second->silent_for(300ms));
    // Restoring the limit lets the paused acceptor resume and serve the waiting connection.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    const auto r = second->read_response();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    // Zero stop notifications show that exhaustion paused accepting without ending the server.
    EXPECT_EQ(h.stopped_calls(), 0);
}

// The descriptor of this process's socket listening on `port`, found through /proc.
int listening_socket(std::uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    // Every open descriptor is tried, including the directory's own. Non-sockets fail
    // `getsockname`, and the last match found is returned.
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int accepting = 0;
        socklen_t int_len = sizeof accepting;
        // Accepted connections share the listener's local port, so `SO_ACCEPTCONN` is what singles
        // out the listening socket; only IPv4 sockets match.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
            ntohs(addr.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &int_len) == 0 &&
            accepting != 0)
            found = fd;
    }
    if (dir != nullptr)
        ::closedir(dir);
    // Gives -1 when no listening socket is found or `/proc/self/fd` cannot be opened.
    return found;
}

TEST(Lifecycle, AFailingListenerEndsTheServerWithItsErrorAfterDrainingConnections) {
    Harness h;
    Client open_client(h.port());
    ASSERT_TRUE(open_client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(open_client.read_response().has_value());

    // Shutting down a listening socket under the server makes every accept fail with EINVAL,
    // which no amount of retrying mends.
    const int fd = listening_socket(h.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);

    EXPECT_TRUE(open_client.wait_closed()); // drained like on a shutdown
    ASSERT_TRUE(h.wait_stopped());
    // The stop error is "error accepting connections: " followed by the system's error text for
    // EINVAL.
    EXPECT_EQ(h.stop_error(), "error accepting connections: Invalid argument");
}

} // namespace
} // namespace gaugewell::http::testing
