// HTTP/2 with prior knowledge. nghttp2 keeps the protocol state; this file feeds it what the
// socket reads, answers each request stream once it has ended, and writes what nghttp2 produces.
// Response bodies are passed to the socket by reference (NGHTTP2_DATA_FLAG_NO_COPY), never copied.
#include "gaugewell/http/connection.hpp"
#include "gaugewell/http/http_date.hpp"
#include "gaugewell/http/server_core.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nghttp2/nghttp2.h>
#include <string_view>

namespace gaugewell::http::detail {

namespace {

using boost::system::error_code;

// Queued output beyond which nghttp2 is asked to pause until the socket has taken it.
constexpr std::size_t max_queued_output = std::size_t{1024} * 1024;
// Sent to the client in the SETTINGS frame from h2_start.
constexpr std::uint32_t max_concurrent_streams = 100;
// RFC 9113 counts 32 bytes of overhead per header field in SETTINGS_MAX_HEADER_LIST_SIZE.
constexpr std::size_t header_field_overhead = 32;

std::string_view as_view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// `value_outlives_frame`: the value stays valid until the HEADERS frame has been serialized, so
// nghttp2 need not copy it.
nghttp2_nv make_nv(std::string_view name, std::string_view value, bool value_outlives_frame = true) {
    // nghttp2 takes non-const pointers but never writes through them.
    return nghttp2_nv{.name = reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      .value = reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                      .namelen = name.size(),
                      .valuelen = value.size(),
                      .flags = static_cast<std::uint8_t>(NGHTTP2_NV_FLAG_NO_COPY_NAME |
                                                         (value_outlives_frame ? NGHTTP2_NV_FLAG_NO_COPY_VALUE : 0))};
}

} // namespace

// nghttp2 calls these static functions with the Connection as user_data, and each request stream
// carries its H2Stream as stream user data, set in begin_headers.
struct H2Callbacks {
    static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

    static H2Stream* stream(nghttp2_session* session, std::int32_t id) {
        return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static ssize_t send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* user_data) {
        auto& c = self(user_data);
        // When the queue is at the limit, nghttp2_session_send stops and keeps the frame; an empty
        // queue always takes the frame, so a frame larger than the limit cannot stall the session.
        if (!c.out_.empty() && c.out_.size() >= max_queued_output)
            return NGHTTP2_ERR_WOULDBLOCK;
        c.out_.append_copy(as_view(data, length));
        return static_cast<ssize_t>(length);
    }

    // Called for DATA frames whose provider set NO_COPY: it queues the 9-byte frame header, then
    // the Pad Length byte, then a reference to the next body slice, then the padding. padlen
    // counts the Pad Length byte itself, so padlen 5 gives a byte of value 4 followed by 4 zero
    // bytes.
    static int send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd, std::size_t length,
                         nghttp2_data_source* source, void* user_data) {
        auto& c = self(user_data);
        auto& s = *static_cast<H2Stream*>(source->ptr);
        c.out_.append_copy(as_view(framehd, 9));
        const std::size_t padlen = frame->data.padlen;
        if (padlen > 0)
            c.out_.append_copy(std::string(1, static_cast<char>(padlen - 1)));
        c.out_.append_ref(s.body, s.body->data() + s.sent, length);
        // sent follows what has actually been queued, while scheduled in read_body follows what
        // nghttp2 was promised; send_data takes its slice at sent.
        s.sent += length;
        if (padlen > 1)
            c.out_.append_copy(std::string(padlen - 1, '\0'));
        // The body is moving: the client is reading.
        c.set_deadline(Connection::Clock::now() + c.core_->limits().idle_timeout);
        // Pausing makes nghttp2_session_send return; the next h2_flush after the write carries on
        // with the rest of the body.
        return c.out_.size() >= max_queued_output ? NGHTTP2_ERR_PAUSE : 0;
    }

    // No bytes are copied here; it only tells nghttp2 how many it may send. With a 40000-byte body
    // and length 16384, the calls return 16384, 16384 and 7232, the last with EOF.
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<H2Stream*>(source->ptr);
        const std::size_t n = std::min(length, s.body->size() - s.scheduled);
        s.scheduled += n;
        *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
        if (s.scheduled == s.body->size())
            *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        // Only request HEADERS open a stream record; trailers and other frames do not create one.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto* s = self(user_data).h2_new_stream(frame->hd.stream_id);
        nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, s);
        return 0;
    }

    static int header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                      void* user_data) {
        auto* s = stream(session, frame->hd.stream_id);
        // Streams with no record (nothing but request HEADERS creates one) are ignored.
        if (s == nullptr)
            return 0;
        // An oversized head is only flagged rather than failed, so that frame_recv can answer it
        // with 431 once the HEADERS frame is complete.
        s->header_bytes += namelen + valuelen + header_field_overhead;
        if (s->header_bytes > self(user_data).core_->limits().max_header_bytes)
            s->header_too_large = true;
        // The method is compared exactly, as HTTP/2 sends it in upper case.
        if (as_view(name, namelen) == ":method" && as_view(value, valuelen) == "HEAD")
            s->head = true;
        return 0;
    }

    static int data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t*, std::size_t len,
                          void* user_data) {
        auto& c = self(user_data);
        auto* s = stream(session, id);
        // answered keeps a stream from getting a second response: after a 413, later DATA frames
        // are only counted by nghttp2.
        if (s == nullptr || s->answered)
            return 0;
        s->body_bytes += len;
        if (s->body_bytes > c.core_->limits().max_body_bytes) {
            s->reset_after_response = true;
            // The client may still be sending, so frame_send resets the stream once the 413 is
            // out.
            c.h2_respond(*s, 413);
        }
        return 0;
    }

    static int frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        auto& c = self(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)
            return 0;
        auto* s = stream(session, frame->hd.stream_id);
        if (s == nullptr || s->answered)
            return 0;
        // A stream is answered only when the client has ended it, either on HEADERS with no body
        // or on its last DATA frame.
        const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            // A new request counts as activity and pushes the idle deadline back.
            c.set_deadline(Connection::Clock::now() + c.core_->limits().idle_timeout);
            if (s->header_too_large) {
                // If the head already ends the stream there is nothing left to refuse; otherwise
                // the body still to come is cut off by a reset after the 431.
                s->reset_after_response = !ended;
                c.h2_respond(*s, 431);
                return 0;
            }
        }
        if (ended)
            c.h2_respond(*s, 200);
        return 0;
    }

    static int frame_send(nghttp2_session* session, const nghttp2_frame* frame, void*) {
        // Every 431 and 413 response is sent without a data provider, so it ends on its HEADERS
        // frame; that is the only frame checked here.
        if (frame->hd.type != NGHTTP2_HEADERS || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
            return 0;
        auto* s = stream(session, frame->hd.stream_id);
        // A refused request the client is still sending: tell it to stop once it has the answer.
        if (s != nullptr && s->reset_after_response)
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
        return 0;
    }

    static int stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
        auto& c = self(user_data);
        // The record goes back to the spare list when nghttp2 closes the stream, whether it was
        // answered or reset.
        if (auto* s = stream(c.h2_, id))
            c.h2_release_stream(s);
        return 0;
    }

    // Built once; nghttp2 copies callbacks and options into each session.
    static const nghttp2_session_callbacks* callbacks() {
        // Initialised once per process by the thread-safe static initialisation; the callbacks
        // object is never freed.
        static nghttp2_session_callbacks* const cbs = [] {
            nghttp2_session_callbacks* cb = nullptr;
            nghttp2_session_callbacks_new(&cb);
            nghttp2_session_callbacks_set_send_callback(cb, send);
            nghttp2_session_callbacks_set_send_data_callback(cb, send_data);
            nghttp2_session_callbacks_set_on_begin_headers_callback(cb, begin_headers);
            nghttp2_session_callbacks_set_on_header_callback(cb, header);
            nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, data_chunk);
            nghttp2_session_callbacks_set_on_frame_recv_callback(cb, frame_recv);
            nghttp2_session_callbacks_set_on_frame_send_callback(cb, frame_send);
            nghttp2_session_callbacks_set_on_stream_close_callback(cb, stream_close);
            return cb;
        }();
        return cbs;
    }
};

bool Connection::h2_start() {
    // The Connection is registered as user_data, which every callback in H2Callbacks casts back.
    if (nghttp2_session_server_new(&h2_, H2Callbacks::callbacks(), this) != 0)
        return false;
    const auto& limits = core_->limits();
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_header_bytes, UINT32_MAX))},
    }};
    if (nghttp2_submit_settings(h2_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0)
        return false;
    set_deadline(Clock::now() + limits.idle_timeout);
    // Bytes read before HTTP/2 was chosen, such as the client preface, are already in in_ and are
    // handled now.
    h2_received();
    return true;
}

void Connection::h2_received() {
    const auto data = in_.data();
    // All buffered input goes to nghttp2 in one call; no receive callback here pauses it, so on
    // success every byte has been processed and in_ can be emptied.
    const auto rv = nghttp2_session_mem_recv(h2_, static_cast<const std::uint8_t*>(data.data()), data.size());
    in_.consume(in_.size());
    if (rv < 0) {
        close(); // a protocol error nghttp2 could not answer with GOAWAY itself
        return;
    }
    h2_flush();
    // Another read is started only while nghttp2 still wants input and the connection is still in
    // HTTP/2 mode.
    if (mode_ == Mode::http2 && nghttp2_session_want_read(h2_) != 0)
        read();
}

void Connection::h2_flush() {
    // Only one write runs at a time; h2_after_write calls back in when it completes.
    if (writing_ || mode_ != Mode::http2)
        return;
    // This call drives the send and send_data callbacks, which fill out_ until nghttp2 runs out of
    // frames or the queue limit pauses it.
    if (nghttp2_session_send(h2_) != 0) {
        close();
        return;
    }
    if (!out_.empty()) {
        write();
        return;
    }
    if (nghttp2_session_want_read(h2_) == 0 && nghttp2_session_want_write(h2_) == 0)
        linger(); // GOAWAY sent or received and every stream has finished
}

void Connection::h2_after_write() {
    h2_flush();
    // reading_ prevents a second read from being started while one is already pending.
    if (mode_ == Mode::http2 && !reading_ && nghttp2_session_want_read(h2_) != 0)
        read();
}

void Connection::h2_drain() {
    // Streams the client opened up to now are still answered; later ones are refused by GOAWAY.
    nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(h2_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    h2_flush();
}

void Connection::h2_close_session() {
    if (h2_ != nullptr) {
        nghttp2_session_del(h2_);
        h2_ = nullptr;
    }
}

// Stream records are list nodes moved between h2_spare_ and h2_streams_ by splice, so a connection
// in its steady state allocates none; self stores the node's iterator so that h2_release_stream
// can move it back directly.
H2Stream* Connection::h2_new_stream(std::int32_t id) {
    if (h2_spare_.empty())
        h2_spare_.emplace_back();
    h2_streams_.splice(h2_streams_.begin(), h2_spare_, h2_spare_.begin());
    auto& s = h2_streams_.front();
    // The reused node is reset so that no flag or count survives from its previous stream.
    s = H2Stream{};
    s.id = id;
    s.self = h2_streams_.begin();
    return &s;
}

void Connection::h2_release_stream(H2Stream* stream) {
    // Dropping the body reference lets the rendered text be freed as soon as no response holds it.
    stream->body.reset();
    h2_spare_.splice(h2_spare_.begin(), h2_streams_, stream->self);
}

void Connection::h2_respond(H2Stream& s, int status) {
    // Set before anything else so that later DATA or HEADERS callbacks for this stream send
    // nothing more.
    s.answered = true;
    std::string_view status_text = "200";
    std::size_t length = 0;
    if (status == 200) {
        s.body = core_->render();
        length = s.body->size();
    } else {
        // 431 and 413 answers have length 0 and no content type.
        status_text = status == 431 ? "431" : "413";
    }
    const auto [end, ec] = std::to_chars(s.content_length.begin(), s.content_length.end(), length);
    // The digits live in the stream record because the content-length value is passed with
    // NO_COPY_VALUE and must outlive the HEADERS frame.
    s.content_length_size = static_cast<std::size_t>(end - s.content_length.data());

    std::array<nghttp2_nv, 4> headers{};
    std::size_t count = 0;
    headers.at(count++) = make_nv(":status", status_text);
    if (status == 200)
        headers.at(count++) = make_nv("content-type", openmetrics_content_type);
    headers.at(count++) = make_nv("content-length", std::string_view(s.content_length.data(), s.content_length_size));
    // The date is copied (false) because http_date_now's buffer is rewritten when the second
    // changes.
    headers.at(count++) = make_nv("date", http_date_now(), false);

    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = H2Callbacks::read_body;
    // HEAD, empty bodies and refusals send no provider, so the HEADERS frame itself carries
    // END_STREAM.
    const bool with_body = status == 200 && !s.head && length > 0;
    nghttp2_submit_response(h2_, s.id, headers.data(), count, with_body ? &provider : nullptr);
}

} // namespace gaugewell::http::detail
