#pragma once
// What the backend tells an operator, in the Prometheus text format (GET /metrics): answers by
// route and status with their latencies, sign-ins, and values read at each scrape (connections,
// open lobbies, the relay's sessions and handshakes) that the program registers.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace prometheus {
class Registry;
class Counter;
class Gauge;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

namespace tetrad::api {

class ApiMetrics {
  public:
    ApiMetrics();
    ~ApiMetrics();
    ApiMetrics(const ApiMetrics&) = delete;
    ApiMetrics& operator=(const ApiMetrics&) = delete;

    // One answer: `route` is the route's pattern ("/v1/lobbies/{id}"), "" when none answered.
    void CountAnswer(const std::string& route, int status, double seconds);
    void CountSignIn();

    // A gauge read at every scrape.
    void AddGauge(const std::string& name, const std::string& help, std::function<double()> read);
    // A counter kept elsewhere, read at every scrape; it only ever grows.
    void AddCounter(const std::string& name, const std::string& help,
                    std::function<std::uint64_t()> read);

    // The text of a scrape.
    std::string Scrape();

  private:
    struct Source;
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& answers_;
    prometheus::Family<prometheus::Histogram>& durations_;
    prometheus::Counter& signIns_;
    std::mutex sourcesMutex_;
    std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace tetrad::api
