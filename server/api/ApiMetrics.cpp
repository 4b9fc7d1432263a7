/*
 * Keeps a Prometheus registry and writes it out as the text of a scrape. Answers and sign-ins are
 * counted as they happen, through references into the registry taken once in the constructor.
 * Values that live elsewhere are registered with a function that reads them, and Scrape calls
 * those functions just before it collects the registry. A mutex guards their list, so one can be
 * added while another thread scrapes.
 */
#include "api/ApiMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace tetrad::api {

namespace {

// From a cached answer to a slow store call, in seconds.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

}  // namespace

// Either gauge and readGauge are set, or counter and readCounter; Update tells the two apart by
// the gauge pointer.
struct ApiMetrics::Source {
    prometheus::Gauge* gauge = nullptr;
    prometheus::Counter* counter = nullptr;
    std::function<double()> readGauge;
    std::function<std::uint64_t()> readCounter;
    std::uint64_t counted = 0;

    void Update() {
        if (gauge != nullptr) {
            gauge->Set(readGauge());
            return;
        }
        // A Prometheus counter can only be incremented, so the growth since the last scrape is
        // added. Readings of 10, 15, 12 and 20 add 10, 5, nothing and 5.
        const std::uint64_t now = readCounter();
        if (now > counted) {
            counter->Increment(static_cast<double>(now - counted));
            counted = now;
        }
    }
};

ApiMetrics::ApiMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      answers_(prometheus::BuildCounter()
                   .Name("tetrad_http_requests_total")
                   .Help("HTTP answers by route and status")
                   .Register(*registry_)),
      durations_(prometheus::BuildHistogram()
                     .Name("tetrad_http_request_duration_seconds")
                     .Help("Time from a request's header to its answer, by route")
                     .Register(*registry_)),
      signIns_(prometheus::BuildCounter()
                   .Name("tetrad_sign_ins_total")
                   .Help("Anonymous sign-ins")
                   .Register(*registry_)
                   .Add({})) {}

// Defined here, where Source is complete: the unique_ptrs in sources_ could not delete it from the
// header.
ApiMetrics::~ApiMetrics() = default;

void ApiMetrics::CountAnswer(const std::string& route, int status, double seconds) {
    const std::string label = route.empty() ? "none" : route;
    // Add gives back the existing series when these labels were seen before, so a repeated answer
    // raises the same count.
    answers_.Add({{"route", label}, {"status", std::to_string(status)}}).Increment();
    durations_.Add({{"route", label}}, kLatencyBuckets).Observe(seconds);
}

void ApiMetrics::CountSignIn() {
    signIns_.Increment();
}

void ApiMetrics::AddGauge(const std::string& name, const std::string& help,
                          std::function<double()> read) {
    auto source = std::make_unique<Source>();
    source->gauge = &prometheus::BuildGauge().Name(name).Help(help).Register(*registry_).Add({});
    source->readGauge = std::move(read);
    std::lock_guard lock(sourcesMutex_);
    sources_.push_back(std::move(source));
}

void ApiMetrics::AddCounter(const std::string& name, const std::string& help,
                            std::function<std::uint64_t()> read) {
    auto source = std::make_unique<Source>();
    source->counter =
        &prometheus::BuildCounter().Name(name).Help(help).Register(*registry_).Add({});
    source->readCounter = std::move(read);
    std::lock_guard lock(sourcesMutex_);
    sources_.push_back(std::move(source));
}

std::string ApiMetrics::Scrape() {
    {
        // Held while the functions run: two scrapes at once would otherwise add the same growth
        // twice. A reading function must not call back into AddGauge, AddCounter or Scrape, which
        // would lock this mutex again.
        std::lock_guard lock(sourcesMutex_);
        for (auto& source : sources_) {
            source->Update();
        }
    }
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace tetrad::api
