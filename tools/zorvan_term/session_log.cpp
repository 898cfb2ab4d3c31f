#include "session_log.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "charset.h"

namespace zterm {

bool MakeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FormatLogTime(int64_t now) {
    time_t t = static_cast<time_t>(now);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

bool SessionLog::Open(const std::string& path, std::string* error) {
    Close();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
        *error = path.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    // A file that is there must take more; one that is not is made at its
    // first line, in a directory that takes it.
    bool there = access(path.c_str(), F_OK) == 0;
    std::string where = there ? path : slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (access(where.c_str(), W_OK) != 0) {
        *error = where + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    atLineStart_ = true;
    return true;
}

void SessionLog::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    path_.clear();
}

bool SessionLog::Ready() {
    if (file_ == nullptr && !path_.empty()) {
        file_ = std::fopen(path_.c_str(), "a");
        if (file_ == nullptr) path_.clear();  // nowhere to write: the log ends here
    }
    return file_ != nullptr;
}

void SessionLog::Write(std::u32string_view text, LineKind kind, int64_t now) {
    if (text.empty() || !Ready()) return;
    static constexpr char kMarks[] = {'<', '>', '*', 'M', '!', '-'};
    // Another writer's text begins a line of its own, as on the screen.
    if (!atLineStart_ && kind != lastKind_) std::fputc('\n', file_), atLineStart_ = true;
    lastKind_ = kind;
    std::string out;
    for (char32_t c : text) {
        if (atLineStart_) {
            out += FormatLogTime(now);
            out += ' ';
            out += kMarks[static_cast<int>(kind)];
            out += ' ';
            atLineStart_ = false;
        }
        if (c == U'\n') {
            out += '\n';
            atLineStart_ = true;
        } else {
            AppendUtf8(&out, c);
        }
    }
    std::fwrite(out.data(), 1, out.size(), file_);
    std::fflush(file_);
}

void SessionLog::WriteLine(std::u32string_view text, LineKind kind, int64_t now) {
    if (!Ready()) return;
    if (!atLineStart_) std::fputc('\n', file_), atLineStart_ = true;
    std::u32string line(text);
    line += U'\n';
    Write(line, kind, now);
}

}  // namespace zterm
