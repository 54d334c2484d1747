// Cost of a log line that is dropped by level and of one that is written (to a null sink).
#include "core/Log.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace {

void UseNullLogger() {
  quorvel::DefaultLogger();
  auto logger =
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

void BM_LogLineDropped(benchmark::State& state) {
  UseNullLogger();
  for (auto _ : state) quorvel::LogLine(quorvel::kLogDebug) << "[Bench] value " << 42;
}
BENCHMARK(BM_LogLineDropped);

void BM_LogLineWritten(benchmark::State& state) {
  UseNullLogger();
  for (auto _ : state) quorvel::LogLine(quorvel::kLogInfo) << "[Bench] value " << 42;
}
BENCHMARK(BM_LogLineWritten);

}  // namespace

BENCHMARK_MAIN();
