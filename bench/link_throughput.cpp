// Connected-mode throughput: two zorvand stations on the channel simulator,
// linked on channel 1 with maxFrame 7 and a short T2, and a host-mode client
// on each. One client sends as fast as the link takes information (keeping
// a burst's worth waiting in the send queue); the other fetches it. The
// figure is the payload (information bytes, no headers) per second of the
// transfer, as a fraction of what the line carries at its bit rate, and the
// CPU time both stations spent per megabyte moved.
//
// At 1200 and 9600 bit/s the line, not the station, sets the pace: the
// fraction shows what the protocol costs (headers, the acknowledgement after
// each burst, the timer ticks it waits for). At 115200 bit/s a burst is on
// the air for a tenth of a second, so any pass that comes late leaves the
// line idle: the fraction shows whether the station keeps it busy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"

namespace {

void LinkThroughput(benchmark::State& state) {
    const long bitrate = state.range(0);
    // About forty seconds of air time at each rate, and a megabyte at the
    // top rate for the CPU figure.
    const size_t bytes = bitrate >= 100000 ? 1024 * 1024 : static_cast<size_t>(bitrate) * 40 / 8;
    bench::LinkedPair pair(bitrate);
    if (pair.error() != nullptr) {
        state.SkipWithError(pair.error());
        return;
    }
    radio::Node& a = pair.a();
    radio::Node& b = pair.b();
    const std::string data = radio::TestPattern(bytes, 3);
    for (auto _ : state) {
        double cpuBefore = bench::CpuSeconds(a.Pid()) + bench::CpuSeconds(b.Pid());
        // The clients look every 100 ms, and the sender keeps four bursts
        // waiting, so its queue never runs dry even at the top rate; and
        // the clients' commands are too few to drive the station's passes:
        // what sends the frames is the station's own scheduling.
        radio::Transfer t = radio::RunTransfer(a, b, data, "", 600000, 100, 28);
        double cpu = bench::CpuSeconds(a.Pid()) + bench::CpuSeconds(b.Pid()) - cpuBefore;
        if (t.atB != data) {
            size_t intact = 0;
            while (intact < t.atB.size() && intact < data.size() && t.atB[intact] == data[intact]) ++intact;
            std::fprintf(stderr, "%zu of %zu bytes arrived, %zu of them intact, in %ld ms\n", t.atB.size(),
                         data.size(), intact, t.ms);
            if (getenv("BENCH_LOG") != nullptr) {
                for (size_t at = intact; at < t.atB.size() && at < intact + 2048; at += 128) {
                    size_t found = data.find(t.atB.substr(at, 32));
                    std::fprintf(stderr, "arrived %zu is sent %zu\n", at, found);
                }
                std::fprintf(stderr, "%s", pair.sim().Log().c_str());
            }
            state.SkipWithError("the transfer did not arrive whole");
            return;
        }
        double seconds = static_cast<double>(t.ms) / 1000.0;
        state.SetIterationTime(seconds);
        double payloadPerSecond = static_cast<double>(bytes) / seconds;
        state.counters["payload_Bps"] = payloadPerSecond;
        state.counters["line_fraction"] = payloadPerSecond / (static_cast<double>(bitrate) / 8.0);
        state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / (static_cast<double>(bytes) / (1024.0 * 1024.0));
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
    }
}

BENCHMARK(LinkThroughput)
    ->Arg(1200)
    ->Arg(9600)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
