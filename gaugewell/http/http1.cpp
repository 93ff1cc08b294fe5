// HTTP/1.x: every complete request is answered in arrival order with the rendered metrics.
// Requests that are already buffered (pipelining) are answered together in one write.
#include "gaugewell/http/connection.hpp"
#include "gaugewell/http/http_date.hpp"
#include "gaugewell/http/server_core.hpp"

#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <limits>

namespace gaugewell::http::detail {

using boost::system::error_code;
namespace beast_http = boost::beast::http;

namespace {

// Bounds the work and memory spent on one burst of pipelined requests before writing.
constexpr std::size_t max_batched_responses = 16;

} // namespace

// Beast's own header limit is a uint32_t, so larger limits are clamped to its maximum;
// count_header_bytes still checks the exact size_t value. eager(true) lets one put() go on from
// the head into the body bytes already buffered, so a request that arrived whole is finished by a
// single call.
RequestParser::RequestParser(std::size_t max_header_bytes, std::size_t max_body_bytes)
    : max_header_bytes_(max_header_bytes) {
    header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    body_limit(static_cast<std::uint64_t>(max_body_bytes));
    eager(true);
}

void RequestParser::count_header_bytes(std::size_t n, error_code& ec) {
    // The total grows over the whole head, so a 16384-byte limit is exceeded by the field that
    // brings the running sum to 16385, however small that field is.
    header_bytes_ += n;
    if (header_bytes_ > max_header_bytes_)
        ec = beast_http::error::header_limit;
}

void RequestParser::on_request_impl(verb method, string_view method_text, string_view target, int version,
                                    error_code& ec) {
    head_ = method == verb::head;
    version_ = version;
    // The request line is counted as method, target and 12 bytes for the two spaces, the version
    // and CRLF: "GET /metrics" counts 3 + 8 + 12 = 23.
    count_header_bytes(method_text.size() + target.size() + std::string_view("  HTTP/1.1\r\n").size(), ec);
}

void RequestParser::on_field_impl(field name, string_view name_text, string_view value, error_code& ec) {
    // Each field adds its name, its value and 4 bytes for ": " and CRLF.
    count_header_bytes(name_text.size() + value.size() + std::string_view(": \r\n").size(), ec);
    // Only the value is compared, case-insensitively; h1_process reads the flag to send the
    // interim 100 Continue.
    if (name == field::expect && boost::beast::iequals(value, "100-continue"))
        expect_continue_ = true;
}

void Connection::h1_process() {
    const auto& limits = core_->limits();
    std::size_t answered = 0;
    // After 16 answers the loop stops even if more requests are buffered; h1_after_write calls
    // back in once the write is done, so the rest is handled in later batches.
    while (answered < max_batched_responses && !close_after_write_) {
        if (!parser_) {
            // A new parser is made only when bytes are waiting, so the header timeout starts with
            // the first byte of a request and not with the idle gap before it.
            if (in_.size() == 0)
                break;
            parser_.emplace(limits.max_header_bytes, limits.max_body_bytes);
            request_began_ = Clock::now();
            continue_sent_ = false;
        }
        error_code ec;
        const std::size_t used = parser_->put(in_.data(), ec);
        // put() reports how much it used; the rest stays in in_ for the next call or the next
        // request.
        in_.consume(used);
        // The parser is kept, so the partial request goes on when more bytes arrive.
        if (ec == beast_http::error::need_more)
            break;
        if (ec) {
            h1_reject(ec);
            break;
        }
        if (!parser_->is_done()) {
            // The head is complete and the body is still on its way.
            if (parser_->expects_continue() && !continue_sent_) {
                out_.append_copy("HTTP/1.1 100 Continue\r\n\r\n");
                continue_sent_ = true;
            }
            break;
        }
        // During a drain the answer carries Connection: close even if the client asked to keep the
        // connection.
        const bool keep_alive = parser_->keep_alive() && !draining_;
        h1_respond(*parser_, keep_alive);
        parser_.reset();
        ++answered;
        if (!keep_alive)
            close_after_write_ = true;
    }

    if (!out_.empty()) {
        // The idle timeout, not the header timeout, applies while the queued bytes wait for the
        // client to take them.
        set_deadline(Clock::now() + limits.idle_timeout); // a client that does not read is idle
        write();
        return;
    }
    // Nothing to send and a drain under way: an idle connection is closed at once.
    if (draining_) {
        close();
        return;
    }
    // A request that has begun must be complete within the header timeout (slow clients cannot
    // hold a connection by trickling bytes); between requests the idle timeout applies.
    set_deadline(parser_ ? request_began_ + limits.header_timeout : Clock::now() + limits.idle_timeout);
    read();
}

void Connection::h1_respond(const RequestParser& request, bool keep_alive) {
    static constexpr std::string_view prefix =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: application/openmetrics-text;version=1.0.0;charset=utf-8\r\n"
        "Content-Length: ";
    auto body = core_->render();

    std::array<char, 24> length{};
    // 24 characters hold any 64-bit size, which has at most 20 digits, so the conversion cannot
    // run out of room.
    const auto [end, ec] = std::to_chars(length.begin(), length.end(), body->size());
    out_.append_copy(prefix);
    out_.append_copy(std::string_view(length.data(), end));
    out_.append_copy("\r\nDate: ");
    out_.append_copy(http_date_now());
    // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it, so keep-alive is spelled
    // out only when the version is below 11.
    if (!keep_alive)
        out_.append_copy("\r\nConnection: close");
    else if (request.version() < 11)
        out_.append_copy("\r\nConnection: keep-alive");
    out_.append_copy("\r\n\r\n");
    // A HEAD answer has the same Content-Length as GET but no body.
    if (!request.head_request())
        out_.append_ref(body, body->data(), body->size());
}

void Connection::h1_reject(const error_code& ec) {
    // Header overflow maps to 431, body overflow to 413, and every other parse error to 400.
    std::string_view status = "400 Bad Request";
    if (ec == beast_http::error::header_limit)
        status = "431 Request Header Fields Too Large";
    else if (ec == beast_http::error::body_limit)
        status = "413 Content Too Large";
    out_.append_copy("HTTP/1.1 ");
    out_.append_copy(status);
    out_.append_copy("\r\nContent-Length: 0\r\nDate: ");
    out_.append_copy(http_date_now());
    out_.append_copy("\r\nConnection: close\r\n\r\n");
    // With the parser gone and close_after_write_ set, the loop in h1_process stops and no further
    // input is parsed.
    parser_.reset();
    close_after_write_ = true;
}

void Connection::h1_after_write() {
    // After the last response of a closing or draining connection, the connection goes to linger()
    // instead of reading again.
    if (close_after_write_ || draining_) {
        linger();
        return;
    }
    h1_process();
}

} // namespace gaugewell::http::detail
