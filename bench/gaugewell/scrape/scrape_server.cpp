// Serves the bytes of one file to every request through gaugewell's HTTP server, with one io
// thread per CPU, until SIGTERM or SIGINT drains it. Prints the bound port on standard output.
//
//   scrape_server BODY_FILE [ADDRESS:PORT [THREADS]]   (default 127.0.0.1:0, one thread per CPU)
#include "gaugewell/http/http_server.hpp"

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: scrape_server BODY_FILE [ADDRESS:PORT [THREADS]]\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "scrape_server: cannot read " << argv[1] << "\n";
        return 2;
    }
    // The file is read once. The handler returns the same shared pointer on every request and
    // never copies the string.
    auto body =
        std::make_shared<const std::string>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());

    std::string where = argc >= 3 ? argv[2] : "127.0.0.1:0";
    // rfind takes the last colon, so an IPv6 address keeps its own colons: "::1:8080" gives
    // address ::1 and port 8080.
    const auto colon = where.rfind(':');
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(where.substr(0, colon), ec);
    if (ec || colon == std::string::npos) {
        std::cerr << "scrape_server: bad address " << where << "\n";
        return 2;
    }
    const boost::asio::ip::tcp::endpoint endpoint(address,
                                                  static_cast<unsigned short>(std::stoi(where.substr(colon + 1))));

    boost::asio::io_context io;
    auto server = gaugewell::http::Server::bind(io, endpoint, [body] { return body; });
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    // Port 0 lets the system choose, so the port actually bound is printed; std::endl flushes it
    // for a reader on a pipe.
    std::cout << (*server)->local_endpoint().port() << std::endl;

    int status = 0;
    (*server)->start([&](std::optional<std::string> error) {
        if (error) {
            std::cerr << "server error: " << *error << "\n";
            status = 1;
        }
        // Stopping the io_context makes every io.run() return, in the main thread and in the pool.
        io.stop();
    });
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& wait_ec, int) {
        if (!wait_ec)
            (*server)->shutdown();
    });

    // hardware_concurrency may return 0, hence the minimum of 1. The main thread counts as one
    // thread, so the pool gets threads - 1; the jthreads join when the vector is destroyed at
    // return.
    const unsigned threads =
        argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back([&io] { io.run(); });
    io.run();
    return status;
}
