// Bytes waiting to be written to one connection, kept as a gather list so that response bodies go
// to the socket straight from the shared rendered text instead of being copied per response.
#pragma once

// clang-format off
#include <utility> // must come before Asio with g++ 12
// clang-format on

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gaugewell::http::detail {

class OutputQueue {
  public:
    // Copies small protocol bytes (status lines, headers, frame headers).
    void append_copy(std::string_view bytes) {
        if (bytes.empty())
            return;
        if (!segments_.empty() && segments_.back().owned &&
            segments_.back().offset + segments_.back().size == owned_.size())
            segments_.back().size += bytes.size();
        else
            segments_.push_back({.owned = true, .offset = owned_.size(), .data = nullptr, .size = bytes.size()});
        owned_.append(bytes);
        total_ += bytes.size();
    }

    // References `size` bytes at `data` inside `*owner`, which is kept alive until `clear()`.
    void append_ref(const std::shared_ptr<const std::string>& owner, const char* data, std::size_t size) {
        if (size == 0)
            return;
        if (keep_alive_.empty() || keep_alive_.back() != owner)
            keep_alive_.push_back(owner);
        segments_.push_back({.owned = false, .offset = 0, .data = data, .size = size});
        total_ += size;
    }

    bool empty() const { return total_ == 0; }
    std::size_t size() const { return total_; }

    // The buffers to write; valid until the next append or clear.
    const std::vector<boost::asio::const_buffer>& buffers() {
        buffers_.clear();
        for (const auto& s : segments_)
            buffers_.emplace_back(s.owned ? owned_.data() + s.offset : s.data, s.size);
        return buffers_;
    }

    // Forgets everything queued but keeps the capacity, so a connection in its steady state
    // allocates nothing per response.
    void clear() {
        owned_.clear();
        segments_.clear();
        keep_alive_.clear();
        buffers_.clear();
        total_ = 0;
    }

  private:
    struct Segment {
        bool owned;
        std::size_t offset; // into owned_ when owned
        const char* data;   // otherwise
        std::size_t size;
    };
    std::string owned_;
    std::vector<Segment> segments_;
    std::vector<std::shared_ptr<const std::string>> keep_alive_;
    std::vector<boost::asio::const_buffer> buffers_;
    std::size_t total_ = 0;
};

} // namespace gaugewell::http::detail
