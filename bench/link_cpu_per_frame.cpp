// CPU per frame with 1, 10 and 40 connected links.
//
// Two zorvand stations on the channel simulator without air time, 1, 10 or
// 40 links between them (station a calls from a callsign of its own on each
// channel). Every 200 ms a's client sends 256 bytes on every link; b's
// client polls (G on channel 255) and fetches what has arrived. Reported:
// the CPU time (user and system, all threads) each station spent per I
// frame carried, the same less what the two stations cost over as long with
// their clients attached and nothing to carry, their wake-ups (voluntary
// context switches) per frame, and the frames per second. What the engine
// itself needs per frame is a few microseconds (bench_frames_bench); the
// rest is system calls and wake-ups.
//
// With ZORVAND_BEFORE naming the zorvand of another build, every number of
// links runs on that build ("before") and then on this one ("after").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr int kIntervalMs = 200;
constexpr int kSeconds = 10;

std::string CallOfChannel(int channel) {
    std::string call = "QQ1A";
    call += static_cast<char>('A' + channel / 26);
    call += static_cast<char>('A' + channel % 26);
    return call;
}

// Fetches everything b's channels hold, as its client would: the poll
// names the channels with information waiting.
size_t FetchAll(radio::Node& b) {
    size_t bytes = 0;
    radio::Reply poll = b.Ask(255, "G");
    for (char c : poll.body) {
        int channel = static_cast<uint8_t>(c) - 1;
        if (channel < 1) continue;
        std::string info;
        b.Collect(static_cast<uint8_t>(channel), &info, nullptr);
        bytes += info.size();
    }
    return bytes;
}

void CpuPerFrame(benchmark::State& state, const std::string& binary) {
    e2e::stationBinary = binary;
    const int links = static_cast<int>(state.range(0));
    radio::ChannelOptions options;
    options.bitrate = 0;
    radio::Channel sim({"a", "b"}, options);
    if (!sim.Ready()) {
        state.SkipWithError("the channel simulator did not start");
        return;
    }
    Settings sa = radio::QuickSettings("QQ1AAA"), sb = radio::QuickSettings("QQ2BBB");
    for (Settings* s : {&sa, &sb}) {
        s->maxChannels = 40;
        s->maxConnects = 40;
    }
    radio::Node a(sa, sim.Device("a"));
    radio::Node b(sb, sim.Device("b"));
    if (!bench::StartHostModePair(sim, a, b)) {
        state.SkipWithError("the stations did not start");
        return;
    }
    for (int channel = 1; channel <= links; ++channel) {
        a.Ask(static_cast<uint8_t>(channel), "I " + CallOfChannel(channel));
        if (!bench::ConnectChannel(a, channel, "QQ2BBB")) {
            state.SkipWithError("a link did not come up");
            return;
        }
    }
    // The connect reports at b are not part of the figures.
    std::string ignored;
    std::vector<std::string> reports;
    for (int channel = 0; channel <= links; ++channel) b.Collect(static_cast<uint8_t>(channel), &ignored, &reports);
    const std::string data = radio::TestPattern(256, 9);
    for (auto _ : state) {
        // The same stations with the same clients attached, quiet, for as
        // long: what they cost without traffic, to set apart what the frames
        // cost.
        double idleA = bench::CpuSeconds(a.Pid()), idleB = bench::CpuSeconds(b.Pid());
        radio::SleepMs(kSeconds * 1000);
        idleA = bench::CpuSeconds(a.Pid()) - idleA;
        idleB = bench::CpuSeconds(b.Pid()) - idleB;
        double cpuA = bench::CpuSeconds(a.Pid()), cpuB = bench::CpuSeconds(b.Pid());
        long wakeA = bench::Wakeups(a.Pid()), wakeB = bench::Wakeups(b.Pid());
        long start = radio::NowMs();
        size_t sent = 0, received = 0;
        for (long next = start; next < start + kSeconds * 1000L; next += kIntervalMs) {
            for (int channel = 1; channel <= links; ++channel) {
                if (a.Send(static_cast<uint8_t>(channel), 0, data).code == 0) sent += data.size();
            }
            received += FetchAll(b);
            long left = next + kIntervalMs - radio::NowMs();
            if (left > 0) radio::SleepMs(static_cast<int>(left));
        }
        for (long end = radio::NowMs() + 5000; received < sent && radio::NowMs() < end; radio::SleepMs(20))
            received += FetchAll(b);
        long ms = radio::NowMs() - start;
        double frames = static_cast<double>(sent) / static_cast<double>(data.size());
        if (received != sent || frames == 0) {
            state.SkipWithError("not everything arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(ms) / 1000.0);
        state.counters["frames_per_s"] = frames * 1000.0 / static_cast<double>(ms);
        double usedA = bench::CpuSeconds(a.Pid()) - cpuA, usedB = bench::CpuSeconds(b.Pid()) - cpuB;
        state.counters["sender_us_per_frame"] = usedA * 1e6 / frames;
        state.counters["receiver_us_per_frame"] = usedB * 1e6 / frames;
        // Less the quiet stations' cost over the same time.
        double quiet = static_cast<double>(ms) / (kSeconds * 1000.0);
        state.counters["sender_traffic_us_per_frame"] = (usedA - idleA * quiet) * 1e6 / frames;
        state.counters["receiver_traffic_us_per_frame"] = (usedB - idleB * quiet) * 1e6 / frames;
        state.counters["sender_wakeups_per_frame"] = static_cast<double>(bench::Wakeups(a.Pid()) - wakeA) / frames;
        state.counters["receiver_wakeups_per_frame"] =
            static_cast<double>(bench::Wakeups(b.Pid()) - wakeB) / frames;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Each number of links on every build, one build after the other.
    bench::RegisterOnEveryBuild("CpuPerFrame", CpuPerFrame, {1, 10, 40});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
