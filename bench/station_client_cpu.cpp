// What a client costs the station, side by side in one run.
//
// Idle: zorvand with its TNC on a pseudo-terminal and no traffic, first for
// 10 s without a client, then for 10 s with a host-mode client attached that
// sends nothing. Reported: the station's CPU time (all threads, from its CPU
// clock) as a percentage of one core and its wake-ups (voluntary context
// switches of all threads) per second in each phase.
//
// Polling: a host-mode client asks L on channels 1 to 4 in turn for 10 s, as
// a BBS does that watches its channels: each command as soon as the
// previous answer is in (argument 0), or at most so many a second. Reported: the commands answered per second,
// the station's CPU time as a percentage of one core and per command, its
// wake-ups per command, and the median and 99th percentile of the round
// trip.
//
// PollingFloor: the same commands at 3500 a second answered by a process
// that does nothing else (one wake-up and three system calls a command).
//
// With ZORVAND_BEFORE naming the zorvand of another build, every workload
// runs on that build ("before") and then on this one ("after").
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace std::string_literals;

constexpr int kSeconds = 10;

double NowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Running {
    e2e::TempDir dir;
    e2e::Pty pty;
    e2e::Station station{dir};
    bool ok = false;
    Running() {
        Settings s = DefaultSettings();
        s.autoSave = 0;
        dir.Write("ZORVAN2.CFG", e2e::ConfigFileImage(s));
        e2e::WritePorts(dir, pty.slave());
        ok = station.Start() && station.WaitForSocket(5000);
        // Let the start-up finish.
        if (ok) usleep(500000);
    }
    ~Running() {
        station.Signal(SIGTERM);
        station.WaitExit(5000);
    }
    // A client in host mode, or -1.
    int HostClient() {
        int client = e2e::ConnectClient(station.SocketPath(), 5000);
        if (client < 0) return -1;
        std::string got;
        e2e::WriteAll(client, "\x1bJHOST1\r");
        if (!e2e::ReadUntil(client, &got, "\r\n", 5000)) {
            close(client);
            return -1;
        }
        return client;
    }
};

struct Usage {
    double cpu, wall;
    long wakeups;
};

Usage Measure(pid_t pid, const std::function<void()>& during) {
    double cpu = bench::CpuSeconds(pid), wall = NowSeconds();
    long wakeups = bench::Wakeups(pid);
    during();
    return {bench::CpuSeconds(pid) - cpu, NowSeconds() - wall, bench::Wakeups(pid) - wakeups};
}

void IdleWithAndWithoutClient(benchmark::State& state, const std::string& binary) {
    e2e::stationBinary = binary;
    Running r;
    if (!r.ok) {
        state.SkipWithError("station did not start");
        return;
    }
    for (auto _ : state) {
        Usage alone = Measure(r.station.pid(), [] { sleep(kSeconds); });
        int client = r.HostClient();
        if (client < 0) {
            state.SkipWithError("no client");
            return;
        }
        usleep(200000);
        Usage attached = Measure(r.station.pid(), [] { sleep(kSeconds); });
        close(client);
        state.SetIterationTime(alone.wall + attached.wall);
        state.counters["no_client_cpu_percent"] = alone.cpu / alone.wall * 100.0;
        state.counters["no_client_wakeups_per_s"] = static_cast<double>(alone.wakeups) / alone.wall;
        state.counters["client_cpu_percent"] = attached.cpu / attached.wall * 100.0;
        state.counters["client_wakeups_per_s"] = static_cast<double>(attached.wakeups) / attached.wall;
    }
}

// Asks L on channels 1 to 4 in turn on `client` for kSeconds, at the pace
// of `state`'s argument, and reports what `pid` spent on the commands.
void PollOn(benchmark::State& state, int client, pid_t pid) {
    const double interval = state.range(0) > 0 ? 1.0 / static_cast<double>(state.range(0)) : 0;
    for (auto _ : state) {
        std::vector<double> samples;
        bool failed = false;
        Usage used = Measure(pid, [&] {
            double start = NowSeconds(), end = start + kSeconds;
            for (int channel = 1; NowSeconds() < end; channel = channel % 4 + 1) {
                if (interval > 0) {
                    double due = start + interval * static_cast<double>(samples.size());
                    double wait = due - NowSeconds();
                    if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
                }
                std::string command = "?\x01\x00L"s;
                command[0] = static_cast<char>(channel);
                double t0 = NowSeconds();
                std::string got;
                // The answer: the channel, code 1, six numbers, a zero.
                if (!e2e::WriteAll(client, command) || !e2e::ReadUntil(client, &got, "\0"s, 5000)) {
                    failed = true;
                    return;
                }
                samples.push_back((NowSeconds() - t0) * 1e6);
            }
        });
        if (failed || samples.empty()) {
            state.SkipWithError("no answer");
            return;
        }
        std::sort(samples.begin(), samples.end());
        double commands = static_cast<double>(samples.size());
        state.SetIterationTime(used.wall);
        state.counters["commands_per_s"] = commands / used.wall;
        state.counters["station_cpu_percent"] = used.cpu / used.wall * 100.0;
        state.counters["station_us_per_command"] = used.cpu * 1e6 / commands;
        state.counters["wakeups_per_command"] = static_cast<double>(used.wakeups) / commands;
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

void PollingClient(benchmark::State& state, const std::string& binary) {
    e2e::stationBinary = binary;
    Running r;
    int client = r.ok ? r.HostClient() : -1;
    if (client < 0) {
        state.SkipWithError("station did not start");
        return;
    }
    PollOn(state, client, r.station.pid());
    close(client);
}

// What the same commands cost a process that does nothing but answer them:
// it sleeps in epoll_wait, reads the command and sends a fixed answer of the
// same length, the three system calls and one wake-up a command that the
// station needs at the least. The station's figure against this one is what
// its own work adds.
void PollingFloor(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        int set = epoll_create1(0);
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = pair[1];
        epoll_ctl(set, EPOLL_CTL_ADD, pair[1], &watch);
        char command[64];
        std::string answer = "?\x01"s + "0 0 0 0 0 0" + "\0"s;
        for (;;) {
            epoll_event ready;
            if (epoll_wait(set, &ready, 1, -1) < 0) continue;
            ssize_t n = read(pair[1], command, sizeof command);
            if (n <= 0) _exit(0);
            answer[0] = command[0];
            if (send(pair[1], answer.data(), answer.size(), MSG_NOSIGNAL) < 0) _exit(0);
        }
    }
    close(pair[1]);
    PollOn(state, pair[0], pid);
    close(pair[0]);
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Each workload on every build, one build after the other.
    bench::RegisterOnEveryBuild("IdleWithAndWithoutClient", IdleWithAndWithoutClient);
    bench::RegisterOnEveryBuild("PollingClient", PollingClient, {0, 3500});
    benchmark::RegisterBenchmark("PollingFloor", PollingFloor)
        ->Arg(3500)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
