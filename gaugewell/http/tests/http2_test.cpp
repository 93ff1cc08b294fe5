/*
 * Exercises the HTTP/2 side of the server: each test starts a `Harness` server, opens streams with
 * the nghttp2-based `H2Client`, and drives the client with `run_until` until a condition holds.
 * Only then does it inspect each stream's recorded status, headers, body, DATA-frame count and
 * close code. Render counts come from the harness and show how often the metrics body was
 * produced. The last test checks interoperability by running curl through `popen`.
 */
#include "h2_client.hpp"

#include <gtest/gtest.h>
#include <set>

namespace gaugewell::http::testing {
namespace {

// The content type that GET, HEAD and curl responses are all compared against.
constexpr std::string_view content_type = "application/openmetrics-text;version=1.0.0;charset=utf-8";

TEST(Http2, ConcurrentStreamsOnOneConnectionEachGetTheMetrics) {
    Harness h;
    H2Client client(h.port());
    std::vector<std::int32_t> gets;
    for (int i = 0; i < 10; ++i)
        gets.push_back(client.submit("GET", "/metrics?i=" + std::to_string(i)));
    // 40,000 bytes exceeds HTTP/2's default 16,384-byte maximum frame size, so this body reaches
    // the server as several DATA frames.
    const auto post = client.submit("POST", "/anything", {{"content-type", "text/plain"}}, std::string(40'000, 'p'));
    const auto head = client.submit("HEAD", "/");
    ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }));

    std::set<std::string> bodies;
    for (auto id : gets) {
        SCOPED_TRACE(id);
        const auto& s = client.stream(id);
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.headers.at("content-type"), content_type);
        EXPECT_EQ(s.headers.at("content-length"), std::to_string(s.body.size()));
        EXPECT_TRUE(s.body.ends_with("# EOF\n"));
        EXPECT_EQ(s.close_code, NGHTTP2_NO_ERROR);
        bodies.insert(s.body);
    }
    // A set keeps only distinct bodies, so the size matches the number of GETs only if no two
    // streams received the same rendering.
    EXPECT_EQ(bodies.size(), gets.size()); // rendered once per request

    const auto& p = client.stream(post);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.headers.at("content-length"), std::to_string(p.body.size()));

    const auto& hd = client.stream(head);
    EXPECT_EQ(hd.status, 200);
    EXPECT_EQ(hd.headers.at("content-type"), content_type);
    // HEAD gets headers only, yet its content-length still describes the body a GET would get.
    EXPECT_EQ(hd.data_frames, 0);
    EXPECT_TRUE(hd.body.empty());
    // Rendered 11th or 12th (the POST body may still be arriving): the same length either way.
    EXPECT_EQ(hd.headers.at("content-length"), std::to_string(CountingRenderer::body(12).size()));
    // 10 GETs + 1 POST + 1 HEAD = 12; the POST to an unknown path is answered with a rendering
    // too.
    EXPECT_EQ(h.renders(), 12);
}

TEST(Http2, LargeBodiesCrossManyFramesAndFlowControlWindows) {
    // 300,000 + 7 bytes is more than four times the initial 65,535-byte window, on each stream and
    // on the shared connection window.
    const auto big = std::make_shared<const std::string>(std::string(300'000, 'x') + "\n# EOF\n");
    // Every render returns the same shared body, so both streams must reproduce it byte for byte.
    Harness h({}, [big] { return std::shared_ptr<const std::string>(big); });
    H2Client client(h.port()); // default 64 KiB windows: the server must wait for WINDOW_UPDATEs
    const auto a = client.submit("GET", "/");
    const auto b = client.submit("GET", "/");
    ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }));
    EXPECT_EQ(client.stream(a).body, *big);
    EXPECT_EQ(client.stream(b).body, *big);
}

TEST(Http2, OversizedRequestsAreRefusedAndTheConnectionGoesOn) {
    Limits limits;
    limits.max_header_bytes = 4096;
    limits.max_body_bytes = 1000;
    Harness h(limits);
    H2Client client(h.port());
    // A 5,000-byte header value exceeds the 4,096-byte header limit and gets 431.
    const auto big_header = client.submit("GET", "/", {{"x-big", std::string(5000, 'h')}});
    const auto big_body = client.submit("POST", "/", {}, std::string(5000, 'b'));
    // Exactly 1,000 bytes is accepted, so the body limit is inclusive; 5,000 bytes above gets 413.
    const auto fine = client.submit("POST", "/", {}, std::string(1000, 'b'));
    ASSERT_TRUE(client.run_until([&] { return client.all_closed(); }));
    EXPECT_EQ(client.stream(big_header).status, 431);
    EXPECT_EQ(client.stream(big_body).status, 413);
    EXPECT_EQ(client.stream(fine).status, 200);
    // Only the accepted POST caused a render; the refused requests never reached the renderer.
    EXPECT_EQ(h.renders(), 1);
    EXPECT_FALSE(client.peer_closed());
}

TEST(Http2, AClientThatNeverReadsIsClosedWhenIdle) {
    Limits limits;
    limits.idle_timeout = 1s;
    Harness h(limits);
    // A zero window: the server can send headers but not one byte of body.
    H2Client client(h.port(), {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
    const auto id = client.submit("GET", "/");
    ASSERT_TRUE(client.run_until([&] { return client.stream(id).status.has_value(); }));
    // With no body byte sendable, the stream stays open and only the 1 s idle timeout ends the
    // connection.
    EXPECT_TRUE(client.run_until([&] { return client.peer_closed(); }));
    EXPECT_FALSE(client.stream(id).closed);
}

TEST(Http2, CurlWithPriorKnowledgeGetsTheMetrics) {
    Harness h;
    const std::string cmd = "curl -sS --max-time 5 --http2-prior-knowledge -o - -w '\\n%{http_version} %{http_code} "
                            "%{content_type}' http://127.0.0.1:" +
                            std::to_string(h.port()) + "/metrics 2>&1";
    // `pclose` as deleter reaps curl; `2>&1` puts curl's errors into `out` so a failure shows in
    // the mismatch.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buf{};
    while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        out.append(buf.data(), n);
    // `-w` appends a newline, curl's HTTP version ("2" for HTTP/2), the status and the content
    // type after the first rendered body.
    EXPECT_EQ(out, CountingRenderer::body(1) + "\n2 200 " + std::string(content_type));
}

} // namespace
} // namespace gaugewell::http::testing
