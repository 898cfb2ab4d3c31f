// zorvan-term's AutoBIN on a real link: two zorvand stations on the channel
// simulator at 9600 bit/s, linked on channel 1 with maxFrame 7, and on each
// a host-mode client that runs the terminal's transfer code as the terminal
// does (every frame to the transfer, frames out while the station holds
// fewer than 28 unsent, a look every 100 ms). The figure is the file's
// bytes per second from the offer to the receiver's checked file, as a
// fraction of what the line carries at its bit rate: what the protocol's
// offer, answer and unframed data cost on top of the link itself.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "tests/e2e/transfer_driver.h"
#include "tools/zorvan_term/transfer/download_dir.h"

namespace {

void AutoBinTransfer(benchmark::State& state) {
    const long bitrate = state.range(0);
    // About forty seconds of air time.
    const size_t bytes = static_cast<size_t>(bitrate) * 40 / 8;
    bench::LinkedPair pair(bitrate);
    if (pair.error() != nullptr) {
        state.SkipWithError(pair.error());
        return;
    }
    radio::Node& a = pair.a();
    radio::Node& b = pair.b();
    const std::string pattern = radio::TestPattern(bytes, 5);
    zterm::OutgoingFile file;
    file.name = "bench.bin";
    file.bytes.assign(pattern.begin(), pattern.end());
    double seconds = 0;
    for (auto _ : state) {
        e2e::TempDir downloads;
        auto sender = zterm::sendAutoBin(file);
        std::unique_ptr<zterm::Transfer> receiver;
        std::string textA, textB;
        long start = radio::NowMs();
        while (radio::NowMs() - start < 600000) {
            radio::DriveOnce(a, 1, *sender, textA, 28);
            radio::Incoming in = radio::Fetch(b, 1);
            for (const std::string& f : in.frames) {
                if (receiver) {
                    radio::Feed(*receiver, f);
                } else if (auto offer = zterm::findOffer(reinterpret_cast<const uint8_t*>(f.data()), f.size())) {
                    receiver = zterm::receiveAutoBin(*offer, zterm::makeDownloadSink(downloads.path()));
                    radio::Feed(*receiver, f, offer->rest);
                }
            }
            if (receiver) {
                receiver->tick(static_cast<uint64_t>(radio::NowMs()));
                radio::SendOut(b, 1, *receiver, 28);
                if (receiver->state() != zterm::TransferState::Running) break;
            }
            radio::SleepMs(100);
        }
        seconds = (radio::NowMs() - start) / 1000.0;
        if (!receiver || receiver->state() != zterm::TransferState::Done) {
            state.SkipWithError(("the file did not arrive: " +
                                 (receiver ? receiver->progress().message : std::string("no offer seen")))
                                    .c_str());
            return;
        }
        if (downloads.Read("bench.bin") != pattern) {
            state.SkipWithError("the stored file differs from the one sent");
            return;
        }
    }
    double rate = static_cast<double>(bytes) / seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["line_fraction"] = rate / (static_cast<double>(bitrate) / 8);
    state.counters["seconds"] = seconds;
}

BENCHMARK(AutoBinTransfer)->Arg(9600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
