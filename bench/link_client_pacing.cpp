// An eager client against a pacing one, on the same line in the same run.
//
// Two zorvand stations on the channel simulator, linked on channel 1 with
// maxFrame 7, a short T2 and the default pool of 400 blocks. The pacing
// client asks L before it sends and keeps a few messages of 256 bytes
// waiting in the send queue; the eager client sends 256-byte messages one
// after another and, when the station answers "TNC BUSY - LINE IGNORED",
// tries again at once. Both move the same amount one way. Reported for each
// as the payload per second as a fraction of the line's bit rate / 8, and
// the eager figure over the pacing one: a station whose own send queue
// throttles its own link shows it here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/bench_support.h"

namespace {

// The eager sender: as fast as the station takes it, retrying on TNC BUSY,
// with the receiving client fetching in between.
radio::Transfer EagerTransfer(radio::Node& a, radio::Node& b, const std::string& data, long timeoutMs) {
    radio::Transfer t;
    size_t sent = 0;
    long start = radio::NowMs();
    while (radio::NowMs() - start < timeoutMs && t.atB.size() < data.size()) {
        if (sent < data.size()) {
            size_t len = std::min<size_t>(256, data.size() - sent);
            radio::Reply r = a.Send(1, 0, data.substr(sent, len));
            if (r.code == 0) {
                sent += len;
                continue;
            }
            if (r.code != 2) break;  // the link is gone
        }
        b.Collect(1, &t.atB, nullptr);
        if (sent >= data.size() && t.atB.size() < data.size()) radio::SleepMs(5);
    }
    t.ms = radio::NowMs() - start;
    return t;
}

void ClientPacing(benchmark::State& state) {
    const long bitrate = state.range(0);
    // About thirty seconds of air time for each client.
    const size_t bytes = static_cast<size_t>(bitrate) * 30 / 8;
    // The default pool, which the eager client fills.
    bench::LinkedPair pair(bitrate, 400);
    if (pair.error() != nullptr) {
        state.SkipWithError(pair.error());
        return;
    }
    radio::Node& a = pair.a();
    radio::Node& b = pair.b();
    const std::string data = radio::TestPattern(bytes, 5);
    const double line = static_cast<double>(bitrate) / 8.0;
    for (auto _ : state) {
        radio::Transfer paced = radio::RunTransfer(a, b, data, "", 600000, 5, 14);
        if (paced.atB != data) {
            state.SkipWithError("the paced transfer did not arrive whole");
            return;
        }
        // A starved link would take many times as long: it is given four
        // times the paced client's time, and measured by what arrived.
        radio::Transfer eager = EagerTransfer(a, b, data, std::max(60000L, 4 * paced.ms));
        // Only what arrived intact counts: the part before the first byte
        // that differs.
        size_t intact = 0;
        while (intact < eager.atB.size() && intact < data.size() && eager.atB[intact] == data[intact]) ++intact;
        double pacedFraction = static_cast<double>(bytes) * 1000.0 / static_cast<double>(paced.ms) / line;
        double eagerFraction = static_cast<double>(intact) * 1000.0 / static_cast<double>(eager.ms) / line;
        state.counters["eager_complete"] = eager.atB == data ? 1 : 0;
        state.counters["eager_damaged"] = intact < eager.atB.size() ? 1 : 0;
        state.SetIterationTime(static_cast<double>(paced.ms + eager.ms) / 1000.0);
        state.counters["pacing_line_fraction"] = pacedFraction;
        state.counters["eager_line_fraction"] = eagerFraction;
        state.counters["eager_over_pacing"] = eagerFraction / pacedFraction;
    }
}

BENCHMARK(ClientPacing)
    ->Arg(1200)
    ->Arg(9600)
    ->Arg(19200)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
