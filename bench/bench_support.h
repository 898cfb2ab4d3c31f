// Helpers of the benchmarks that drive running stations: a process's CPU
// time, and a link brought up between two stations on the simulator.
#pragma once

#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/radio_support.h"

namespace bench {

// CPU time (user and system, all threads) a process has used so far, in
// seconds: from its CPU clock (nanoseconds), or else from /proc in clock
// ticks.
inline double CpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0)
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14, 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Voluntary context switches of a process so far, all its threads: how
// often it went to sleep (and so was woken). Threads that have ended are
// not counted.
inline long Wakeups(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    return total;
}

// Host mode on, then channel `channel` of `from` calls `to`; true once the
// client has been told "CONNECTED to".
inline bool ConnectChannel(radio::Node& from, int channel, const std::string& to, int timeoutMs = 20000) {
    from.Ask(static_cast<uint8_t>(channel), "C " + to);
    std::vector<std::string> status;
    std::string ignored;
    for (long end = radio::NowMs() + timeoutMs; status.empty() && radio::NowMs() < end; radio::SleepMs(20))
        from.Collect(static_cast<uint8_t>(channel), &ignored, &status);
    return !status.empty() && status[0].find("CONNECTED to") != std::string::npos;
}

inline void HostMode(radio::Node& n) {
    n.Command("JHOST1");
    n.Drain(300);
}

// FRACK as a station on a line of `bitrate` would set it: T1 (twice the
// round-trip estimate) runs from the moment the last frame of a burst has
// gone to the TNC, and the TNC needs the burst's air time to send it, 12.7 s
// for seven full frames at 1200 bit/s. Half a second at least.
inline uint16_t FrackCoveringABurst(long bitrate) {
    long burstAirTime = 7L * 272 * 8 * 100 / bitrate;
    return static_cast<uint16_t>(std::max(50L, burstAirTime));
}

// Starts both stations of a pair on `sim` and puts their clients in host
// mode; false once b is not heard online in time.
inline bool StartHostModePair(radio::Channel& sim, radio::Node& a, radio::Node& b) {
    if (!a.Start() || !b.Start() || !sim.WaitForLog("b online", 5000)) return false;
    HostMode(a);
    HostMode(b);
    return true;
}

// Two stations on a simulated channel of `bitrate`: QQ1AAA ("a") and
// QQ2BBB ("b"), FRACK covering a full burst, `frameBuffers` blocks in each
// pool (0: the settings' own), both clients in host mode and channel 1 of a
// connected to b.
class LinkedPair {
public:
    explicit LinkedPair(long bitrate, uint16_t frameBuffers = 0)
        : sim_({"a", "b"}, Options(bitrate)),
          a_(PairSettings("QQ1AAA", bitrate, frameBuffers), sim_.Device("a")),
          b_(PairSettings("QQ2BBB", bitrate, frameBuffers), sim_.Device("b")) {
        if (!sim_.Ready()) error_ = "the channel simulator did not start";
        else if (!StartHostModePair(sim_, a_, b_)) error_ = "the stations did not start";
        else if (!ConnectChannel(a_, 1, "QQ2BBB")) error_ = "no link";
    }
    LinkedPair(const LinkedPair&) = delete;
    LinkedPair& operator=(const LinkedPair&) = delete;

    // Why the pair is not linked (for SkipWithError), or nullptr.
    const char* error() const { return error_; }
    radio::Channel& sim() { return sim_; }
    radio::Node& a() { return a_; }
    radio::Node& b() { return b_; }

private:
    static radio::ChannelOptions Options(long bitrate) {
        radio::ChannelOptions options;
        options.bitrate = bitrate;
        return options;
    }
    static Settings PairSettings(const char* call, long bitrate, uint16_t frameBuffers) {
        Settings s = radio::QuickSettings(call);
        s.frack = FrackCoveringABurst(bitrate);
        if (frameBuffers != 0) s.frameBuffers = frameBuffers;
        return s;
    }

    radio::Channel sim_;
    radio::Node a_, b_;
    const char* error_ = nullptr;
};

// The stations a benchmark compares, in the order they run: the zorvand
// that ZORVAND_BEFORE names ("before"), when it is set, then this build's
// ("after"). Each workload runs on both, one after the other, so that the
// shared machine's load falls on both figures alike.
struct StationBuild {
    std::string name, binary;
};
inline std::vector<StationBuild> StationBuilds() {
    std::vector<StationBuild> builds;
    const char* before = std::getenv("ZORVAND_BEFORE");
    if (before != nullptr && before[0] != 0) builds.push_back({"before", before});
    builds.push_back({"after", e2e::stationBinary});
    return builds;
}

// Registers `run(state, binary)` as "<name>/<build>" for every build, one
// build right after the other for each of `args` (empty: once, without an
// argument); each runs once and is timed by the benchmark itself, in seconds.
template <typename Run>
void RegisterOnEveryBuild(const std::string& name, Run run, std::initializer_list<long> args = {}) {
    std::vector<StationBuild> builds = StationBuilds();
    auto one = [&](const StationBuild& build) {
        return benchmark::RegisterBenchmark((name + "/" + build.name).c_str(), run, build.binary)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    };
    if (args.size() == 0) {
        for (const StationBuild& build : builds) one(build);
        return;
    }
    for (long arg : args)
        for (const StationBuild& build : builds) one(build)->Arg(arg);
}

}  // namespace bench
