// Arbitrary files as ZORVAN2.CFG: a load either takes the whole record, held
// to the commands' limits, or leaves the settings untouched, and never reads
// past what it was given.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/config.h"
#include "shell/settings.h"
#include "shell/settings_keys.h"
#include "tests/support/fake_platform.h"

namespace {

void EnterScratchDirectory() {
    static bool done = false;
    if (done) return;
    char tmpl[] = "/tmp/zorvan-fuzz-config-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) std::abort();
    done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EnterScratchDirectory();
    std::FILE* f = std::fopen(kConfigFileName, "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    settings = DefaultSettings();
    Settings before = settings;
    int loaded = ConfigLoad();
    Settings expected;
    int valid = ConfigParse(data, static_cast<long>(size), &expected);
    if (loaded != valid) std::abort();
    char replaced[480];
    if (valid) SettingsCheckLoaded(expected, replaced, sizeof replaced);
    const Settings& want = loaded ? expected : before;
    if (std::memcmp(&settings, &want, sizeof settings) != 0) std::abort();
    // What was taken is within the limits: a second check finds nothing.
    Settings taken = settings;
    if (SettingsCheckLoaded(taken, replaced, sizeof replaced) != 0) std::abort();
    return 0;
}
