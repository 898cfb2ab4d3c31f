// Loading and saving ZORVAN2.CFG.
#include "shell/config.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/display.h"
#include "shell/file_replace.h"
#include "shell/pass_state.h"
#include "shell/platform.h"
#include "shell/settings_keys.h"

namespace {

constexpr char kSignature[11] = {'Z', 'O', 'R', 'V', 'A', 'N', '2', '.', 'C', 'F', 'G'};
constexpr uint32_t kRecordLength = sizeof(Settings);

// The record as ZORVAN2.CFG holds it now, as far as this run knows: the
// defaults until a file is read or written.
Settings lastStored = DefaultSettings();

// What the last load found out of range and replaced by its default.
char replacedNames[480] = "";
int replacedCount = 0;

// Replaces the whole record while no pass can run.
void CopyUnderBusyFlag(const Settings& from) {
    EngineHold hold;
    std::memcpy(&settings, &from, sizeof settings);
}

// The file a save must replace: ZORVAN2.CFG itself, or, when it is a
// symbolic link (a station directory that shares its settings, or keeps
// them under version control elsewhere), the file the link points to, so
// that the link stays a link. Chains of links are followed; a link that
// points nowhere yet names the file to create.
std::filesystem::path SaveTarget() {
    namespace fs = std::filesystem;
    fs::path path = kConfigFileName;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)) || error) break;
        fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

void ConfigImage(const Settings& s, uint8_t out[kConfigFileSize]) {
    std::memcpy(out, kSignature, sizeof kSignature);
    out[11] = kRecordLength & 0xFF;
    out[12] = (kRecordLength >> 8) & 0xFF;
    out[13] = (kRecordLength >> 16) & 0xFF;
    out[14] = (kRecordLength >> 24) & 0xFF;
    std::memcpy(out + 15, &s, sizeof s);
}

int ConfigParse(const uint8_t* data, long size, Settings* out) {
    return ConfigParseWhy(data, size, out, nullptr, 0);
}

int ConfigParseWhy(const uint8_t* data, long size, Settings* out, char* why, size_t whySize) {
    char reason[80];
    uint32_t length = 0;
    if (size >= 15)
        length = uint32_t{data[11]} | uint32_t{data[12]} << 8 | uint32_t{data[13]} << 16 |
                 uint32_t{data[14]} << 24;
    if (size < kConfigFileSize) {
        std::snprintf(reason, sizeof reason, "%ld bytes, too short for the %d of a settings file", size,
                      kConfigFileSize);
    } else if (std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        std::snprintf(reason, sizeof reason, "no ZORVAN2.CFG signature at its start");
    } else if (length != kRecordLength) {
        std::snprintf(reason, sizeof reason, "record length %lu, not %u", static_cast<unsigned long>(length),
                      static_cast<unsigned>(kRecordLength));
    } else {
        std::memcpy(out, data + 15, sizeof *out);
        return 1;
    }
    if (why != nullptr && whySize > 0) std::snprintf(why, whySize, "%s", reason);
    return 0;
}

int ConfigLoad(char* why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = 0;
    const char* saved = StatusText();
    SetStatusText(kStatusLoading);
    RequestRepaint();

    // A save cut off (a crash, a kill) before its rename left its new
    // file: the file itself is whole, the leftover is of no use.
    RemoveUnfinishedReplacement(SaveTarget().string());

    int ok = 0;
    replacedNames[0] = 0;
    replacedCount = 0;
    // Only the first 577 bytes are read; a longer file (extra bytes after
    // the record) is read like the original did, which read exactly the
    // three fields and looked no further. One byte more is asked for only
    // to tell a short file by its size.
    uint8_t image[kConfigFileSize];
    if (std::FILE* f = std::fopen(kConfigFileName, "rb")) {
        size_t got = std::fread(image, 1, sizeof image, f);
        bool readFailed = std::ferror(f) != 0;
        int readErrno = errno;
        bool closed = std::fclose(f) == 0;
        Settings scratch;
        if (readFailed || !closed) {
            if (why != nullptr) std::snprintf(why, whySize, "cannot be read: %s", std::strerror(readErrno));
        } else if (ConfigParseWhy(image, static_cast<long>(got), &scratch, why, whySize)) {
            // Held to the commands' limits before any pass sees it: a running
            // engine loaded from the window's menu gets no T1 factor of 0.
            lastStored = scratch;
            replacedCount = SettingsCheckLoaded(scratch, replacedNames, sizeof replacedNames);
            CopyUnderBusyFlag(scratch);
            ok = 1;
        }
    } else if (errno != ENOENT && why != nullptr) {
        std::snprintf(why, whySize, "cannot be opened: %s", std::strerror(errno));
    }
    SetStatusText(saved);
    return ok;
}

int ConfigLoadReplaced(const char** names) {
    *names = replacedNames;
    return replacedCount;
}

bool ConfigSetAside(char* newName, size_t newNameSize) {
    // Named for the moment it was found, so that one set aside earlier is
    // never replaced by the next.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 100; ++n) {
        if (n == 0)
            std::snprintf(newName, newNameSize, "%s.bad-%s", kConfigFileName, stamp);
        else
            std::snprintf(newName, newNameSize, "%s.bad-%s.%d", kConfigFileName, stamp, n);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(newName, error))) continue;
        return std::rename(kConfigFileName, newName) == 0;
    }
    return false;
}

const Settings& ConfigLastStored() { return lastStored; }

bool ConfigSave() {
    const char* saved = StatusText();
    uint16_t x, y;
    if (FrontEndWindowPosition(&x, &y)) {
        settings.windowX = x;
        settings.windowY = y;
    }
    SetStatusText(kStatusSaving);
    RequestRepaint();

    uint8_t image[kConfigFileSize];
    ConfigImage(settings, image);
    // Beside the link's target when it is a link: a rename works only
    // within one file system, and it replaces the target, not the link.
    bool ok = ReplaceFileContents(SaveTarget().string(), image, sizeof image);
    if (ok) lastStored = settings;
    if (!ok) {
        char text[64];
        std::snprintf(text, sizeof text, "%s could not be written !", kConfigFileName);
        ShowMessage(text, MessageStyle::Warning);
    }
    SetStatusText(saved);
    return ok;
}
