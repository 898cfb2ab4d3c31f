// A channel's log file, appended to: every line with the date and time it
// began and a mark for who wrote it ("<" received, ">" own, "*" status,
// "!" error, "M" monitor). Text is written, and flushed, as it arrives,
// an open line included, so that nothing shown is missing from the log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "scrollback.h"

namespace zterm {

class SessionLog {
public:
    SessionLog() = default;
    ~SessionLog() { Close(); }
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // Makes the directory if needed. False with `error` when it cannot.
    // The file itself is made at the first line written, so that channels
    // never used leave no empty logs behind.
    bool Open(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const { return !path_.empty(); }
    // Text with '\n' line ends, as it goes to the scrollback.
    void Write(std::u32string_view text, LineKind kind, int64_t now);
    // A whole line, on a line of its own.
    void WriteLine(std::u32string_view text, LineKind kind, int64_t now);

private:
    bool Ready();

    std::string path_;
    std::FILE* file_ = nullptr;
    bool atLineStart_ = true;
    LineKind lastKind_ = LineKind::Info;
};

// "2026-12-26 04:31:05" in local time.
std::string FormatLogTime(int64_t now);
bool MakeDirectories(const std::string& path);

}  // namespace zterm
