// An HTTP/1.x request parser that keeps nothing of the request but what the answer depends on:
// every request gets the same response, so fields are not stored and the body is discarded as it
// arrives (within the body limit the parser enforces).
#pragma once

// clang-format off
#include <utility> // must come before Asio with g++ 12
// clang-format on

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gaugewell::http::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
  public:
    RequestParser(std::size_t max_header_bytes, std::size_t max_body_bytes);

    bool head_request() const { return head_; }
    bool expects_continue() const { return expect_continue_; }
    int version() const { return version_; }

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using field = boost::beast::http::field;
    using verb = boost::beast::http::verb;

    void on_request_impl(verb method, string_view method_text, string_view target, int version,
                         error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(field name, string_view, string_view value, error_code&) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    // The parser checks its header limit only against the bytes it has not consumed yet, and it
    // consumes the head field by field as they arrive; so the whole head is counted here.
    void count_header_bytes(std::size_t n, error_code& ec);

    std::size_t max_header_bytes_;
    std::size_t header_bytes_ = 0;
    bool head_ = false;
    bool expect_continue_ = false;
    int version_ = 11;
};

} // namespace gaugewell::http::detail
