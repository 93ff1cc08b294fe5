/*
 * Drives the server's HTTP/1.x handling through Harness and raw Client sockets and checks the full
 * responses. Any method, target or body is answered with the rendered metrics, and each body names
 * its render call, so a response can be tied to the request that caused it. Other tests cover
 * keep-alive, pipelining, the Connection header, error statuses followed by a close, 100-continue,
 * the header and idle timeouts, and the connection cap.
 */
#include "harness.hpp"

#include <gtest/gtest.h>
#include <string>

namespace gaugewell::http::testing {
namespace {

constexpr std::string_view content_type = "application/openmetrics-text;version=1.0.0;charset=utf-8";

// `render` is the expected render call number; the exact body and Content-Length follow from it.
// An ASSERT failure here returns only from this helper.
void expect_metrics(const std::optional<Client::Response>& r, int render) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->header("Content-Type"), content_type);
    EXPECT_EQ(r->header("Content-Length"), std::to_string(CountingRenderer::body(render).size()));
    EXPECT_EQ(r->body, CountingRenderer::body(render));
}

struct AnyRequest {
    const char* name;
    std::string request;
};

TEST(Http1, EveryMethodPathAndBodyGetsTheMetrics) {
    const std::vector<AnyRequest> cases{
        {"get root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"get metrics with query", "GET /metrics?name[]=up&x=%20 HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"post with body", "POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"},
        {"chunked body", "PUT /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"unknown method", "BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"absolute target", "GET http://example.org/metrics HTTP/1.1\r\nHost: example.org\r\n\r\n"},
    };
    Harness h;
    // Each case uses a fresh connection. renders() is read after the response, so the nth case
    // expects render n.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(h.port());
        ASSERT_TRUE(client.send(c.request));
        const auto r = client.read_response();
        expect_metrics(r, h.renders());
    }
    // Exactly one render per request: none repeated or skipped.
    EXPECT_EQ(h.renders(), static_cast<int>(cases.size()));
}

TEST(Http1, KeepAliveServesSeveralRequestsOnOneConnectionAndHeadSendsNoBody) {
    Harness h;
    Client client(h.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    expect_metrics(client.read_response(), 1);

    ASSERT_TRUE(client.send("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = client.read_response(/*head_request=*/true);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(head->header("Content-Type"), content_type);
    // HEAD still renders (call 2) and advertises the length a GET would get, even though it sends
    // no body.
    EXPECT_EQ(head->header("Content-Length"), std::to_string(CountingRenderer::body(2).size()));

    // Had the HEAD response carried body bytes, they would precede this response's status line.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    expect_metrics(client.read_response(), 3);
    // An empty buffer shows that nothing followed the last response.
    EXPECT_TRUE(client.buffer().empty());
}

TEST(Http1, PipelinedRequestsAreAnsweredInOrder) {
    Harness h;
    Client client(h.port());
    // All four requests are written in one send, so the server must parse them back to back and
    // answer in order with renders 1 to 4.
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                            "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
                            "HEAD /c HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /d HTTP/1.1\r\nHost: x\r\n\r\n"));
    expect_metrics(client.read_response(), 1);
    expect_metrics(client.read_response(), 2);
    auto head = client.read_response(true);
    ASSERT_TRUE(head.has_value());
    // HEAD is the third request, so its advertised length matches render 3.
    EXPECT_EQ(head->header("Content-Length"), std::to_string(CountingRenderer::body(3).size()));
    expect_metrics(client.read_response(), 4);
    EXPECT_TRUE(client.silent_for(50ms)); // still open, nothing extra
}

struct ConnectionCase {
    const char* name;
    const char* request;
    std::optional<std::string> connection_header;
    bool closes;
};

TEST(Http1, ConnectionPersistenceFollowsVersionAndConnectionHeader) {
    const std::vector<ConnectionCase> cases{
        {"1.1 default", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt, false},
        {"1.1 close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "close", true},
        {"1.1 close among other tokens", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", "close", true},
        {"1.0 default", "GET / HTTP/1.0\r\n\r\n", "close", true},
        {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false},
    };
    Harness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(h.port());
        ASSERT_TRUE(client.send(c.request));
        const auto r = client.read_response();
        expect_metrics(r, h.renders());
        EXPECT_EQ(r->header("Connection"), c.connection_header);
        if (c.closes) {
            EXPECT_TRUE(client.wait_closed());
            // After the close, nothing may follow the single response.
            EXPECT_TRUE(client.buffer().empty());
        } else {
            // Proves that the connection stayed open by reusing it for a second request.
            EXPECT_TRUE(client.silent_for(50ms));
            ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
            const auto again = client.read_response();
            expect_metrics(again, h.renders());
        }
    }
}

struct RejectCase {
    const char* name;
    std::string request;
    std::string status_line;
};

TEST(Http1, BadRequestsGetAnErrorStatusThenClose) {
    Limits limits;
    // Each case breaks the limits below: 20 KiB in one header, or 1000 small fields adding up to
    // about 19.9 KB, against a 16 KiB header cap.
    limits.max_header_bytes = std::size_t{16} * 1024;
    limits.max_body_bytes = 1024;
    const std::vector<RejectCase> cases{
        {"header over the limit",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(std::size_t{20} * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"many small headers over the limit",
         [] {
             std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
             for (int i = 0; i < 1000; ++i)
                 r += "X-Field-" + std::to_string(i) + ": value\r\n";
             return r + "\r\n";
         }(),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"declared body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"chunked body over the limit",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'b') +
             "\r\n1\r\nc\r\n0\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"garbage", "\x16\x03\x01\x02\xfc\x03\x03 not http\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    Harness h(limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(h.port());
        ASSERT_TRUE(client.send(c.request));
        auto r = client.read_response();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status_line, c.status_line);
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(client.wait_closed());
    }
    // No rejected request reaches the renderer.
    EXPECT_EQ(h.renders(), 0);

    // A body right at the limit is still fine.
    Client client(h.port());
    // Exactly max_body_bytes is accepted, and it is the first render since none of the cases above
    // rendered.
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b')));
    const auto r = client.read_response();
    expect_metrics(r, 1);
}

TEST(Http1, ExpectContinueGetsAnInterimResponseBeforeTheBody) {
    Harness h;
    Client client(h.port());
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    // read_response ignores Content-Length on a 100 status, so the interim response is read alone
    // and the body is sent only afterwards.
    auto interim = client.read_response();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
    ASSERT_TRUE(client.send("hello"));
    expect_metrics(client.read_response(), 1);
}

TEST(Http1, SlowAndIdleClientsAreClosedByTheTimeouts) {
    Limits limits;
    limits.header_timeout = 1s;
    limits.idle_timeout = 1s;
    Harness h(limits);

    // Three cases: `silent` never sends, `slowloris` sends an incomplete header, and `idle`
    // completes a request and then stays quiet.
    Client silent(h.port()); // connects and never sends
    Client slowloris(h.port());
    Client idle(h.port());
    ASSERT_TRUE(slowloris.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.read_response().has_value());

    // The slow client keeps trickling bytes, which must not keep its request alive.
    const auto start = std::chrono::steady_clock::now();
    // Sends one more header line about every 200 ms for up to 3 s. With a 1 s header timeout, the
    // server must close the connection despite this traffic.
    while (std::chrono::steady_clock::now() - start < 3s && slowloris.send("X: y\r\n")) {
        if (slowloris.wait_closed(200ms))
            break;
    }
    EXPECT_TRUE(slowloris.wait_closed(100ms));
    // The connection ended without any response, so no full response can be parsed.
    EXPECT_FALSE(slowloris.read_response().has_value());
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(idle.wait_closed());
}

TEST(Http1, ConnectionsBeyondTheCapWaitUntilOneCloses) {
    Limits limits;
    limits.max_connections = 1;
    Harness h(limits);
    auto first = std::make_unique<Client>(h.port());
    ASSERT_TRUE(first->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    expect_metrics(first->read_response(), 1);

    // With a cap of 1, the server has paused accepting, but the kernel still completes the
    // handshake, so the send succeeds.
    Client second(h.port()); // completes in the kernel's backlog
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(second.silent_for(300ms)); // not accepted, and not dropped either

    // Closing the first connection frees the slot, so the server accepts the waiting socket and
    // serves it with render 2.
    first.reset();
    const auto r = second.read_response();
    expect_metrics(r, 2);
}

} // namespace
} // namespace gaugewell::http::testing
