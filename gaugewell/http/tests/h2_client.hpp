// A minimal HTTP/2 client with prior knowledge, driven by nghttp2's client session over a
// blocking test socket.
#pragma once

#include "harness.hpp"

#include <functional>
#include <map>
#include <nghttp2/nghttp2.h>

namespace gaugewell::http::testing {

// Wraps an nghttp2 client session in memory mode: flush() drains the frames nghttp2 queues and
// writes them to the socket, run_until feeds received bytes back into the session, and the static
// callbacks record what arrives into the Stream found through each stream's user data. Because
// `this` is the session's user data and Stream addresses are handed to nghttp2, the client can be
// neither copied nor moved.
class H2Client {
  public:
    // Per-request record owned by `streams_`. Each one sits behind a unique_ptr so that its
    // address, which nghttp2 holds as stream user data and as the body source, stays fixed while
    // the map grows.
    struct Stream {
        std::string request_body;
        std::size_t request_sent = 0;
        std::optional<int> status;
        std::map<std::string, std::string> headers;
        std::string body;
        int data_frames = 0;
        bool closed = false;
        std::uint32_t close_code = 0;
    };

    // Nothing goes on the wire here. The SETTINGS frame is only queued, ahead of any request, and
    // is sent on the first flush() inside run_until. An empty `settings` still queues a SETTINGS
    // frame with no entries.
    explicit H2Client(std::uint16_t port, std::vector<nghttp2_settings_entry> settings = {}) : socket_(port) {
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
        nghttp2_session_client_new(&session_, cb, this);
        // nghttp2 copies the callbacks into the session, so the callbacks object can be freed
        // right away.
        nghttp2_session_callbacks_del(cb);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    }
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;
    H2Client(H2Client&&) = delete;
    H2Client& operator=(H2Client&&) = delete;
    ~H2Client() { nghttp2_session_del(session_); }

    Client& socket() { return socket_; }

    // Queues a request; the returned id keys `streams`.
    std::int32_t submit(const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& extra = {},
                        std::optional<std::string> body = std::nullopt) {
        // HTTP/2 requires pseudo-header fields before regular ones, so `extra` is only appended
        // after them.
        std::vector<std::pair<std::string, std::string>> fields{
            {":method", method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", path}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        std::vector<nghttp2_nv> nva;
        // Binds by non-const reference so that data() yields the mutable pointers nghttp2_nv
        // expects. The pointers refer into `fields`, which lives until the submit call returns.
        for (auto& [n, v] : fields)
            nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                           n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
        auto pending = std::make_unique<Stream>();
        nghttp2_data_provider provider{};
        // The source points at the heap Stream, not at this stack frame, so read_body can still
        // reach the body after submit() returns.
        provider.source.ptr = pending.get();
        provider.read_callback = read_body;
        if (body)
            pending->request_body = std::move(*body);
        const std::int32_t id =
            nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), body ? &provider : nullptr, nullptr);
        // Lets every callback map a stream id back to its Stream through find().
        nghttp2_session_set_stream_user_data(session_, id, pending.get());
        streams_[id] = std::move(pending);
        return id;
    }

    // Throws std::out_of_range for an id that submit() never returned.
    Stream& stream(std::int32_t id) { return *streams_.at(id); }

    // Exchanges frames until `done` holds; false if the deadline passes or the connection ends
    // first.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience) {
        // Flushes first so that queued requests and settings go out before any wait. If `done`
        // already holds, the loop is skipped and only the final flush runs.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (!flush())
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Once the peer has closed, nothing more can arrive, so the result is whatever `done`
            // says at that point.
            if (left <= 0ms || peer_closed_)
                return done();
            if (socket_.receive(left)) {
                auto& in = socket_.buffer();
                // The whole buffer is handed over at once, and a negative result means the bytes
                // broke the protocol. The buffer is cleared only after a successful hand-over.
                if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(in.data()), in.size()) < 0)
                    return false;
                in.clear();
            } else if (socket_.closed()) {
                peer_closed_ = true;
            }
        }
        // Sends anything the last received frames made nghttp2 queue, such as SETTINGS
        // acknowledgements.
        return flush();
    }

    bool all_closed() const {
        // True when no request has been submitted.
        return std::ranges::all_of(streams_, [](const auto& s) { return s.second->closed; });
    }
    bool peer_closed() const { return peer_closed_; }
    std::optional<std::int32_t> goaway_last_stream() const { return goaway_last_stream_; }
    std::optional<std::uint32_t> goaway_error() const { return goaway_error_; }

  private:
    bool flush() {
        const std::uint8_t* data = nullptr;
        ssize_t n;
        // nghttp2_session_mem_send returns the length of the next chunk, 0 when nothing is
        // pending, or a negative error. The chunk must be written before the next call, which may
        // reuse the memory.
        while ((n = nghttp2_session_mem_send(session_, &data)) > 0)
            if (!socket_.send({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)}))
                return false;
        // True only when the queue was fully drained, not when nghttp2 returned an error.
        return n == 0;
    }

    static Stream* find(nghttp2_session* session, std::int32_t id) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<Stream*>(source->ptr);
        // Copies at most what nghttp2 offers. Example: a 20000-byte body offered 16384 bytes per
        // call yields 16384, then 3616 with EOF. An empty body yields 0 with EOF on the first
        // call.
        const std::size_t n = std::min(length, s.request_body.size() - s.request_sent);
        std::copy_n(s.request_body.data() + s.request_sent, n, buf);
        s.request_sent += n;
        if (s.request_sent == s.request_body.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void*) {
        auto* s = find(session, frame->hd.stream_id);
        // Ignores headers on streams this client did not submit, such as pushed ones.
        if (s == nullptr)
            return 0;
        std::string n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":status")
            s->status = std::stoi(v);
        else
            s->headers[n] = v;
        return 0;
    }

    static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t len, void*) {
        // Chunks are appended as they arrive. Their boundaries need not match DATA frames, which
        // is why on_frame counts the frames separately.
        if (auto* s = find(session, id))
            s->body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    static int on_frame(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        auto& self = *static_cast<H2Client*>(user_data);
        if (frame->hd.type == NGHTTP2_DATA)
            if (auto* s = find(session, frame->hd.stream_id))
                ++s->data_frames;
        // A GOAWAY belongs to the whole connection, so it is stored on the client rather than on a
        // stream.
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            self.goaway_last_stream_ = frame->goaway.last_stream_id;
            self.goaway_error_ = frame->goaway.error_code;
        }
        return 0;
    }

    static int on_close(nghttp2_session* session, std::int32_t id, std::uint32_t code, void*) {
        if (auto* s = find(session, id)) {
            s->closed = true;
            // Stores the error code the stream ended with; 0 means a normal close.
            s->close_code = code;
        }
        return 0;
    }

    Client socket_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    bool peer_closed_ = false;
    std::optional<std::int32_t> goaway_last_stream_;
    std::optional<std::uint32_t> goaway_error_;
};

} // namespace gaugewell::http::testing
