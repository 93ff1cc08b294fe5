/*
 * Builds the Date header text by hand from gmtime_r, so the output is always UTC and uses fixed
 * English day and month names. Each thread keeps one 29-byte buffer and rewrites it only when
 * std::time reports a new second, returning a view into that buffer.
 */
#include "gaugewell/http/http_date.hpp"

#include <array>
#include <ctime>

namespace gaugewell::http::detail {

namespace {

// Written by hand rather than with strftime: the names must not follow the process locale.
constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put2(char* at, int value) {
    // Writes the last two decimal digits of value; 2024 gives "24" and 5 gives "05".
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

} // namespace

std::string_view http_date_now() {
    struct Cache {
        // -1 makes the first call on each thread format the text.
        std::time_t second = -1;
        std::array<char, 29> text{};
    };
    // The returned view points into this thread's buffer and changes when a later call on the same
    // thread sees a new second.
    thread_local Cache cache;
    const std::time_t now = std::time(nullptr);
    if (now != cache.second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char* p = cache.text.data();
        const auto copy = [&p](std::string_view s) {
            for (char c : s)
                *p++ = c;
        };
        copy(weekdays.at(static_cast<std::size_t>(tm.tm_wday)));
        copy(", ");
        put2(p, tm.tm_mday);
        p += 2;
        copy(" ");
        copy(months.at(static_cast<std::size_t>(tm.tm_mon)));
        copy(" ");
        const int year = tm.tm_year + 1900;
        // The year goes in as two pairs: 2024 becomes "20" and "24", so only four-digit years fit
        // the 29-byte layout.
        put2(p, year / 100);
        put2(p + 2, year % 100);
        p += 4;
        copy(" ");
        put2(p, tm.tm_hour);
        p[2] = ':';
        put2(p + 3, tm.tm_min);
        p[5] = ':';
        put2(p + 6, tm.tm_sec);
        p += 8;
        copy(" GMT");
        cache.second = now;
    }
    return {cache.text.data(), cache.text.size()};
}

} // namespace gaugewell::http::detail
