// gaugewell: publishes the state of the host's NPU cards as OpenMetrics text over HTTP.
//
// Threads: the HTTP endpoint runs on an io_context with one thread per CPU; the collection loops
// run each on a thread of their own, so a slow sysfs read can delay a cycle but never a scrape.
// A request only encodes what the loops last stored.
#include "device_api/list.hpp"
#include "gaugewell/background.hpp"
#include "gaugewell/collection.hpp"
#include "gaugewell/config.hpp"
#include "gaugewell/error.hpp"
#include "gaugewell/http/http_server.hpp"
#include "gaugewell/logging.hpp"
#include "gaugewell/perf_counter.hpp"
#include "gaugewell/registry.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <span>
#include <thread>
#include <utility> // must come before Asio with g++ 12
#include <vector>

namespace gaugewell {
namespace {

// How long an ending process waits for a collection cycle in progress before leaving it behind.
constexpr std::chrono::seconds background_grace{2};

const logging::Target& log() {
    return logging::target("gaugewell");
}

device_api::Result<std::vector<device_api::Device>> list_host_devices() {
    return device_api::list_devices();
}

// Stops the background loops and gives the status the process ends with. A loop stuck in a
// read that does not return cannot be joined; the process then ends without unwinding, so
// nothing it still uses is destroyed under it.
int finish(std::vector<std::unique_ptr<BackgroundThread>>& tasks, int status) {
    bool all_ended = true;
    for (auto& task : tasks) {
        all_ended = task->stop(background_grace) && all_ended;
    }
    if (!all_ended) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

// The first SIGTERM, SIGINT or SIGQUIT starts the drain; from then on they are caught and
// ignored. Installed only once the socket is bound: earlier they keep their default action.
class ShutdownSignal {
  public:
    explicit ShutdownSignal(boost::asio::io_context& io) : signals_(io) {}

    std::optional<std::string> install() {
        for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
            boost::system::error_code ec;
            signals_.add(signal, ec);
            if (ec) {
                return fmt::format("failed to install the handler of signal {}: {}", signal, ec.message());
            }
        }
        return std::nullopt;
    }

    void on_first(std::function<void()> action) {
        action_ = std::move(action);
        wait();
    }

    // From here until the process exits the three signals stay ignored: a late one does nothing.
    ~ShutdownSignal() {
        boost::system::error_code ec;
        signals_.clear(ec);
        for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
            std::signal(signal, SIG_IGN);
        }
    }

    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  private:
    void wait() {
        signals_.async_wait([this](const boost::system::error_code& ec, int) {
            if (ec == boost::asio::error::operation_aborted) {
                return;
            }
            if (!fired_.exchange(true)) {
                action_();
            }
            wait();
        });
    }

    boost::asio::signal_set signals_;
    std::function<void()> action_;
    std::atomic<bool> fired_{false};
};

// Steps after the command line: everything the service does until it ends.
int run(boost::asio::io_context& io, unsigned threads, const ExporterArguments& arguments) {
    log().debug("Running options: {}", debug_string(arguments));

    const auto endpoint = parse_listen_address(arguments.listen_address);
    if (!endpoint) {
        return exit_status(std::unexpected(endpoint.error()));
    }

    auto registry = std::make_shared<SharedRegistry>();
    std::vector<std::unique_ptr<BackgroundThread>> tasks;
    tasks.push_back(
        std::make_unique<BackgroundThread>("gw-collect", [collectors = register_device_collectors(*registry),
                                                          interval = arguments.interval](const std::stop_token& stop) {
            collection_loop(collectors, interval, list_host_devices, stop);
        }));
    if (arguments.enable_npu_utilization) {
        log().info("NPU Utilization tracking mode is enabled.");
        tasks.push_back(std::make_unique<BackgroundThread>(
            "gw-perf", [collector = registry->with_lock(PerfCounterCollector::register_with)](
                           const std::stop_token& stop) { perf_counter_loop(collector, list_host_devices, stop); }));
    }

    log().info("Start gaugewell Server");
    auto server = http::Server::bind(io, *endpoint, [registry] { return registry->render(); });
    if (!server) {
        std::cerr << server.error() << std::endl;
        return finish(tasks, 1);
    }

    ShutdownSignal shutdown_signal(io);
    if (const auto error = shutdown_signal.install()) {
        std::cerr << *error << std::endl;
        return finish(tasks, 1);
    }
    shutdown_signal.on_first([server = *server] { server->shutdown(); });

    std::optional<std::string> server_error;
    (*server)->start([&io, &server_error](std::optional<std::string> error) {
        server_error = std::move(error);
        io.stop();
    });

    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back([&io] {
            pthread_setname_np(pthread_self(), "gw-http");
            io.run();
        });
    }
    io.run();
    for (auto& worker : workers) {
        worker.join();
    }

    if (server_error) {
        log().error("server error: {}", *server_error);
    }
    log().info("Shutdown gaugewell server");
    return finish(tasks, 0);
}

} // namespace
} // namespace gaugewell

int main(int argc, char** argv) {
    // One malloc arena for all threads: with an arena per HTTP thread each keeps its own freed
    // response buffers, about 1 MB more resident at 64 cards, and measured throughput is the same.
    mallopt(M_ARENA_MAX, 1);
    // Writing a log line to a closed pipe must end in an error, not in the death of the service.
    std::signal(SIGPIPE, SIG_IGN);

    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::unique_ptr<boost::asio::io_context> io;
    try {
        io = std::make_unique<boost::asio::io_context>(static_cast<int>(threads));
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
        return 1;
    }

    gaugewell::logging::install_from_environment();
    const auto arguments = gaugewell::parse_command_line(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout, std::cerr);
    if (!arguments) {
        return arguments.error().status;
    }
    return gaugewell::run(*io, threads, *arguments);
}
