#include "app.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zterm {

namespace {

volatile sig_atomic_t gStop = 0;
void OnStopSignal(int) { gStop = 1; }

// Frames of ours that may wait in the station for one channel before a
// sender is asked for more: enough to fill a window of 7 and the next.
constexpr int kTransferBacklog = 10;
constexpr int kRetryMs = 1000;
constexpr int kDrawEveryMs = 40;

std::u32string U(std::string_view utf8) { return FromUtf8(utf8); }

std::string Pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string Size(uint64_t bytes) {
    char buf[32];
    if (bytes < 10000) {
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1000.0);
    }
    return buf;
}

}  // namespace

App::App(const Options& options, const TermConfig& config)
    : options_(options), config_(config), session_([&] {
          HostSession::Options o;
          o.idleMs = config.pollIdleMs;
          o.callsign = config.callsign;
          o.monitor = config.monitor;
          return o;
      }()) {
    if (options_.leaveHostMode) config_.leaveHostMode = true;
    if (options_.socketPath.empty()) options_.socketPath = DefaultSocketPath();
    for (int i = 0; i <= kMaxChannel; ++i) {
        channels_.push_back(std::make_unique<Channel>(static_cast<size_t>(config_.scrollback)));
        channels_.back()->decoder.SetCharset(ChannelCharset(i));
    }
    ownCall_ = config_.callsign;
}

uint64_t App::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int64_t App::Wall() const { return static_cast<int64_t>(time(nullptr)); }

Charset App::ChannelCharset(int channel) const {
    auto it = config_.channelCharset.find(channel);
    return it == config_.channelCharset.end() ? config_.charset : it->second;
}

void App::Show(int channel, std::u32string_view text, LineKind kind) {
    Channel& ch = *channels_[channel];
    int64_t now = Wall();
    ch.lines.Append(text, kind, now);
    if (channel == 0) {
        if (monitorLog_.IsOpen()) monitorLog_.Write(text, kind, now);
    } else if (ch.log.IsOpen()) {
        ch.log.Write(text, kind, now);
    }
    if (channel != current_ && (kind == LineKind::Received || kind == LineKind::Status) && channel != 0) {
        ch.unread = true;
    }
    dirty_ = true;
}

void App::ShowLine(int channel, const std::string& utf8, LineKind kind) {
    std::u32string text = SanitizeLine(utf8, Charset::Utf8, screen_.unicode() ? PlaceholderStyle::Pictures
                                                                              : PlaceholderStyle::Caret);
    Channel& ch = *channels_[channel];
    int64_t now = Wall();
    ch.lines.AddLine(text, kind, now);
    SessionLog& log = channel == 0 ? monitorLog_ : ch.log;
    if (log.IsOpen()) log.WriteLine(text, kind, now);
    if (channel != current_ && channel != 0 && kind == LineKind::Status) ch.unread = true;
    dirty_ = true;
}

void App::Notice(const std::string& utf8, LineKind kind) {
    if (current_ != 0) ShowLine(current_, utf8, kind);
    ShowLine(0, utf8, kind);
}

void App::TryOpen(uint64_t now) {
    std::string error;
    if (!conn_.Open(options_.socketPath, options_.device, options_.baud, &error)) {
        stationState_ = "not reachable";
        if (!reportedUnreachable_) {
            Notice("station not reachable (" + error + "); trying again every second", LineKind::Error);
            reportedUnreachable_ = true;
        }
        retryAt_ = now + kRetryMs;
        dirty_ = true;
        return;
    }
    reportedUnreachable_ = false;
    stationState_ = "attaching";
    session_.Attached(now);
    dirty_ = true;
}

void App::Lost(const std::string& why, uint64_t now) {
    conn_.Close();
    session_.Detached();
    HandleEvents(now);
    stationState_ = "gone";
    for (int i = 1; i <= kMaxChannel; ++i) {
        Channel& ch = *channels_[i];
        if (ch.transfer) {
            TransferLinkLost(*ch.transfer);
            EndTransfer(i);
        }
        ch.haveStatus = false;
        ch.status = LinkStatus{};
    }
    Notice("the station has gone (" + why + "); attaching again as soon as it is back", LineKind::Error);
    reportedUnreachable_ = true;
    retryAt_ = now + kRetryMs;
    dirty_ = true;
}

void App::EndTransfer(int channel) {
    Channel& ch = *channels_[channel];
    if (!ch.transfer) return;
    TransferView v = TransferStatus(*ch.transfer);
    std::string text = v.failed ? "transfer failed: " : "transfer done: ";
    text += v.name;
    if (!v.message.empty()) text += " (" + v.message + ")";
    ShowLine(channel, text, v.failed ? LineKind::Error : LineKind::Status);
    ch.transfer.reset();
}

void App::HandleEvents(uint64_t now) {
    using K = SessionEvent::Kind;
    const PlaceholderStyle style = screen_.unicode() ? PlaceholderStyle::Pictures : PlaceholderStyle::Caret;
    for (SessionEvent& e : session_.TakeEvents()) {
        int ch = e.channel >= 0 && e.channel <= kMaxChannel ? e.channel : 0;
        switch (e.kind) {
        case K::Ready:
            stationState_ = "attached";
            Notice(everAttached_ ? "attached to the station again" : "attached to the station (host mode)",
                   LineKind::Info);
            everAttached_ = true;
            break;
        case K::Channels: channelCount_ = e.number; break;
        case K::Info: {
            Channel& c = *channels_[ch];
            if (c.transfer) {
                TransferReceived(*c.transfer, e.text);
                std::string text = TransferTakeText(*c.transfer);
                if (!text.empty()) Show(ch, c.decoder.Decode(text), LineKind::Received);
                break;
            }
            Show(ch, c.decoder.Decode(e.text), LineKind::Received);
            if (ch >= 1) {
                c.transfer = OfferFromReceived(e.text, config_.downloadDir);
                if (c.transfer) {
                    c.transferStart = now;
                    ShowLine(ch, "receiving a file", LineKind::Status);
                }
            }
            break;
        }
        case K::LinkMessage: {
            std::u32string text = SanitizeLine(e.text, Charset::Latin1, style);
            ShowLine(ch, ToUtf8(text), LineKind::Status);
            if (ch >= 1 && channels_[ch]->transfer &&
                (e.text.find("DISCONNECTED") != std::string::npos || e.text.find("LINK FAILURE") != std::string::npos)) {
                TransferLinkLost(*channels_[ch]->transfer);
            }
            break;
        }
        case K::MonitorHeader:
            ShowLine(0, ToUtf8(SanitizeLine(e.text, Charset::Latin1, style)), LineKind::Monitor);
            break;
        case K::MonitorInfo: {
            // Its own decoder: a monitored frame's text has nothing to do
            // with the text typed on channel 0.
            AirTextDecoder d(ChannelCharset(0), style);
            std::u32string text = d.Decode(e.text);
            while (!text.empty() && text.back() == U'\n') text.pop_back();
            Show(0, text + U"\n", LineKind::Monitor);
            break;
        }
        case K::Reply: {
            auto it = commandChannel_.find(e.number);
            int shown = ch;
            if (it != commandChannel_.end()) {
                shown = it->second;
                commandChannel_.erase(it);
            }
            std::string text = ToUtf8(SanitizeLine(e.text, Charset::Latin1, style));
            if (e.code == kReplyText) ShowLine(shown, "* " + text, LineKind::Status);
            if (e.code == kReplyError) ShowLine(shown, "* ERROR: " + text, LineKind::Error);
            break;
        }
        case K::Status: {
            Channel& c = *channels_[ch];
            int before = c.haveStatus ? c.status.state : 0;
            c.status = e.status;
            c.haveStatus = true;
            if (e.status.state == 0) c.peer.clear();
            if (before != 0 && e.status.state == 0 && c.transfer) TransferLinkLost(*c.transfer);
            dirty_ = true;
            break;
        }
        case K::Peer:
            channels_[ch]->peer = ToUtf8(SanitizeLine(e.text, Charset::Latin1, style));
            dirty_ = true;
            break;
        case K::OwnCall:
            ownCall_ = ToUtf8(SanitizeLine(e.text, Charset::Latin1, style));
            dirty_ = true;
            break;
        case K::Trouble: Notice(e.text, LineKind::Error); break;
        case K::Left: quit_ = true; break;
        }
    }
}

void App::FeedTransfers(uint64_t now) {
    for (int i = 1; i <= kMaxChannel; ++i) {
        Channel& c = *channels_[i];
        if (!c.transfer) continue;
        TransferTick(*c.transfer, now);
        // A transfer that has ended may still have a last word for the far
        // end; it goes out whatever the backlog.
        bool running = TransferStatus(*c.transfer).running;
        while (session_.Ready() && (!running || session_.Backlog(i) < kTransferBacklog)) {
            uint8_t buf[256];
            size_t n = TransferTakeOutgoing(*c.transfer, buf, static_cast<size_t>(config_.paclen));
            if (n == 0) break;
            session_.SendInfo(i, std::string(reinterpret_cast<char*>(buf), n), config_.paclen);
        }
        std::string text = TransferTakeText(*c.transfer);
        if (!text.empty()) Show(i, c.decoder.Decode(text), LineKind::Received);
        if (!running) EndTransfer(i);
        dirty_ = true;
    }
}

void App::Select(int channel) {
    if (channel < 0 || channel > kMaxChannel) return;
    if (channel == current_) return;
    if (channelCount_ > 0 && channel > channelCount_) {
        ShowLine(current_, "the station has channels 0 to " + std::to_string(channelCount_), LineKind::Error);
        return;
    }
    Channel& from = *channels_[current_];
    from.draft = input_;
    current_ = channel;
    Channel& to = *channels_[current_];
    to.unread = false;
    input_ = to.draft;
    cursor_ = input_.size();
    to.historyAt = to.history.size();
    session_.Watch(channel);
    showHelp_ = false;
    dirty_ = true;
}

bool App::KeyIs(const Key& key, const std::string& action, int defaultFunction) const {
    if (key.type != Key::Type::Function) return false;
    int wanted = defaultFunction;
    auto it = config_.keys.find(action);
    if (it != config_.keys.end() && it->second.size() >= 2 && (it->second[0] == 'F' || it->second[0] == 'f')) {
        wanted = std::atoi(it->second.c_str() + 1);
    }
    return key.code == wanted;
}

void App::HandleKey(const Key& key, uint64_t now) {
    dirty_ = true;
    Channel& ch = *channels_[current_];
    if (showHelp_ && !(key.type == Key::Type::Special && key.code == KEY_RESIZE)) {
        showHelp_ = false;
        return;
    }
    if (KeyIs(key, "help", 12)) {
        showHelp_ = true;
        return;
    }
    if (KeyIs(key, "monitor", 11)) {
        view_ = view_ == MonitorView::Split ? MonitorView::Only
                : view_ == MonitorView::Only ? MonitorView::Off
                                             : MonitorView::Split;
        return;
    }
    Scrollback& shown = (view_ == MonitorView::Only || current_ == 0) ? channels_[0]->lines : ch.lines;
    int page = std::max(1, screen_.height() - 8);
    switch (key.type) {
    case Key::Type::Function:
        if (key.code >= 1 && key.code <= 10) Select(key.code);
        return;
    case Key::Type::Alt:
        if (key.ch >= U'0' && key.ch <= U'9') Select(static_cast<int>(key.ch - U'0'));
        return;
    case Key::Type::Char:
        // A pasted C1 or formatting character would act on the terminal
        // when the input line is drawn; it is not taken.
        if (!Placeholder(key.ch, PlaceholderStyle::Caret).empty()) return;
        input_.insert(cursor_, 1, key.ch);
        ++cursor_;
        return;
    case Key::Type::None: return;
    case Key::Type::Special: break;
    }
    switch (key.code) {
    case '\r':
    case '\n':
    case KEY_ENTER: Submit(now); break;
    case KEY_BACKSPACE:
    case 0x7F:
    case 0x08:
        if (cursor_ > 0) input_.erase(--cursor_, 1);
        break;
    case KEY_DC:
        if (cursor_ < input_.size()) input_.erase(cursor_, 1);
        break;
    case KEY_LEFT:
        if (cursor_ > 0) --cursor_;
        break;
    case KEY_RIGHT:
        if (cursor_ < input_.size()) ++cursor_;
        break;
    case KEY_HOME:
    case 0x01: cursor_ = 0; break;
    case KEY_END:
    case 0x05: cursor_ = input_.size(); break;
    case 0x0B: input_.erase(cursor_); break;
    case 0x15:
    case 0x03:
        input_.clear();
        cursor_ = 0;
        break;
    case 0x17: {
        size_t start = cursor_;
        while (start > 0 && input_[start - 1] == U' ') --start;
        while (start > 0 && input_[start - 1] != U' ') --start;
        input_.erase(start, cursor_ - start);
        cursor_ = start;
        break;
    }
    case KEY_UP:
        if (ch.historyAt > 0) {
            if (ch.historyAt == ch.history.size()) ch.draft = input_;
            input_ = ch.history[--ch.historyAt];
            cursor_ = input_.size();
        }
        break;
    case KEY_DOWN:
        if (ch.historyAt < ch.history.size()) {
            ++ch.historyAt;
            input_ = ch.historyAt == ch.history.size() ? ch.draft : ch.history[ch.historyAt];
            cursor_ = input_.size();
        }
        break;
    case KEY_PPAGE: shown.ScrollBack(static_cast<size_t>(page)); break;
    case KEY_NPAGE: shown.ScrollForward(static_cast<size_t>(page)); break;
    case 0x0C: clearok(stdscr, TRUE); break;
    case KEY_RESIZE: break;
    default: break;
    }
}

void App::Submit(uint64_t now) {
    std::u32string line = input_;
    Channel& ch = *channels_[current_];
    input_.clear();
    cursor_ = 0;
    if (!line.empty() && (ch.history.empty() || ch.history.back() != line)) ch.history.push_back(line);
    if (ch.history.size() > 500) ch.history.erase(ch.history.begin());
    ch.historyAt = ch.history.size();
    ch.draft.clear();
    RunCommand(ParseInput(ToUtf8(line)), now);
}

void App::RunCommand(const Command& cmd, uint64_t now) {
    using K = Command::Kind;
    Channel& ch = *channels_[current_];
    switch (cmd.kind) {
    case K::Text: {
        if (!session_.Ready()) {
            ShowLine(current_, "not attached to the station: not sent", LineKind::Error);
            return;
        }
        if (current_ >= 1 && ch.haveStatus && ch.status.state == 0) {
            ShowLine(current_, "channel " + std::to_string(current_) + " is not connected (:c CALL): not sent",
                     LineKind::Error);
            return;
        }
        std::u32string text = FromUtf8(cmd.arg);
        session_.SendInfo(current_, EncodeForAir(text, ChannelCharset(current_)) + "\r", config_.paclen);
        ch.lines.ScrollToEnd();
        Show(current_, text + U"\n", LineKind::Own);
        break;
    }
    case K::Station: {
        ShowLine(current_, ":" + cmd.arg, LineKind::Own);
        if (!session_.Ready()) {
            ShowLine(current_, "not attached to the station: not sent", LineKind::Error);
            return;
        }
        std::u32string text = FromUtf8(cmd.arg);
        uint64_t tag = session_.SendCommand(current_, EncodeForAir(text, Charset::Latin1));
        commandChannel_[static_cast<int>(tag)] = current_;
        break;
    }
    case K::Channel:
        if (cmd.number > kMaxChannel) {
            ShowLine(current_, "channels go up to " + std::to_string(kMaxChannel), LineKind::Error);
        } else {
            Select(cmd.number);
        }
        break;
    case K::Monitor:
        if (cmd.arg == "split") view_ = MonitorView::Split;
        else if (cmd.arg == "only") view_ = MonitorView::Only;
        else if (cmd.arg == "off") view_ = MonitorView::Off;
        else view_ = view_ == MonitorView::Off ? MonitorView::Split : MonitorView::Off;
        break;
    case K::Charset:
        if (cmd.arg.empty()) {
            ShowLine(current_, "character set: " + std::string(CharsetName(ch.decoder.charset())), LineKind::Info);
        } else if (auto cs = CharsetFromName(cmd.arg)) {
            config_.channelCharset[current_] = *cs;
            ch.decoder.SetCharset(*cs);
            ShowLine(current_, "character set: " + std::string(CharsetName(*cs)), LineKind::Info);
        } else {
            ShowLine(current_, "character sets: latin1, cp437, utf8", LineKind::Error);
        }
        break;
    case K::Find: {
        Scrollback& sb = (view_ == MonitorView::Only || current_ == 0) ? channels_[0]->lines : ch.lines;
        std::u32string needle = cmd.arg.empty() ? ch.lastFind : FromUtf8(cmd.arg);
        size_t from = cmd.arg.empty() ? ch.findFrom : sb.size();
        if (!cmd.arg.empty()) ch.lastFind = needle;
        auto at = sb.FindBackward(needle, from);
        if (!at && cmd.arg.empty()) at = sb.FindBackward(needle, sb.size());  // wrap round
        if (at) {
            sb.ShowLine(*at);
            ch.findFrom = *at;
        } else {
            ShowLine(current_, "not found: " + ToUtf8(needle), LineKind::Error);
        }
        break;
    }
    case K::SendText:
    case K::SendBin:
    case K::SendYapp: {
        if (current_ == 0 || !ch.haveStatus || !LinkConnected(ch.status.state)) {
            ShowLine(current_, "a file goes over a connected channel: connect first", LineKind::Error);
            return;
        }
        if (ch.transfer) {
            ShowLine(current_, "a transfer is already running here (:abort ends it)", LineKind::Error);
            return;
        }
        std::string error;
        TransferKind kind = cmd.kind == K::SendText ? TransferKind::Text
                            : cmd.kind == K::SendBin ? TransferKind::AutoBin
                                                     : TransferKind::Yapp;
        ch.transfer = StartSending(kind, ExpandHome(cmd.arg), &error);
        if (!ch.transfer) {
            ShowLine(current_, error, LineKind::Error);
        } else {
            ch.transferStart = now;
            ShowLine(current_, "sending " + cmd.arg, LineKind::Status);
        }
        break;
    }
    case K::Abort:
        if (ch.transfer) {
            // Its last word to the far end goes out before it is dropped.
            TransferAbort(*ch.transfer);
        } else {
            ShowLine(current_, "no transfer runs on this channel", LineKind::Error);
        }
        break;
    case K::Help: showHelp_ = true; break;
    case K::Quit: quit_ = true; break;
    case K::Invalid: ShowLine(current_, cmd.arg, LineKind::Error); break;
    }
    dirty_ = true;
}

std::u32string App::StationText() const { return U(stationState_); }

std::vector<std::u32string> App::HelpText() const {
    static const char* kLines[] = {
        "zorvan-term: keys and commands (any key closes this)",
        "",
        "Alt-0..Alt-9     channel 0 (monitor, unproto) to 9     F1..F10  channel 1 to 10",
        "F11              monitor: split, alone, off           F12      this help",
        "PgUp / PgDn      scroll the window                    Up/Down  lines typed here",
        "Ctrl-A/E/K/U/W   start, end, cut to end, clear, cut word   Ctrl-L redraw",
        "",
        ":chan N          channel N (also above 10)     :mon split|only|off  (as F11)",
        ":c CALL [via DIGI ...]   connect (on channel 0: unproto destination)",
        ":d               disconnect                    :i CALL   own callsign",
        ":m IUSC [+CALL]  monitor selection             :o 7      window size",
        ":X ...           any other station command, answered here",
        ":cs latin1|cp437|utf8    this channel's character set",
        ":find TEXT       search back (:find again: the one before)",
        ":send FILE  :bin FILE  :yapp FILE  :abort    file transfers",
        "::text           a line that begins with \":\"",
        ":quit            leave",
    };
    std::vector<std::u32string> out;
    for (const char* l : kLines) out.push_back(U(l));
    return out;
}

Layout App::BuildLayout(uint64_t now) {
    Layout l;
    char clock[16];
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(clock, sizeof clock, "%H:%M", &local);
    std::string head = " zorvan-term  " + (ownCall_.empty() ? std::string("(no callsign)") : ownCall_) +
                       "   station: " + stationState_ + "   channel " + std::to_string(current_);
    int w = screen_.width();
    std::string right = std::string(clock) + " ";
    if (static_cast<int>(head.size() + right.size()) < w) head = Pad(head, static_cast<size_t>(w) - right.size());
    l.header = U(head + right);

    Channel& cur = *channels_[current_];
    auto title = [&](int n) {
        Channel& c = *channels_[n];
        std::string s = n == 0 ? " monitor / channel 0 " : " channel " + std::to_string(n) + " " + (c.peer.empty() ? "" : c.peer + " ");
        if (c.lines.back() > 0) s += "[back " + std::to_string(c.lines.back()) + " lines, PgDn] ";
        return U(s);
    };
    if (current_ == 0 || view_ == MonitorView::Only) {
        l.panes.push_back({&channels_[0]->lines, title(0), 1});
    } else if (view_ == MonitorView::Split) {
        l.panes.push_back({&channels_[0]->lines, title(0), 1});
        l.panes.push_back({&cur.lines, title(current_), 2});
    } else {
        l.panes.push_back({&cur.lines, title(current_), 1});
    }

    for (int i = 1; i <= kMaxChannel; ++i) {
        Channel& c = *channels_[i];
        bool inUse = (c.haveStatus && c.status.state != 0) || c.unread || i == current_ || c.transfer;
        if (!inUse) continue;
        std::vector<Segment> row;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s%2d %-9s %-12s", i == current_ ? ">" : " ", i,
                      c.peer.empty() ? "-" : c.peer.substr(0, 9).c_str(),
                      c.haveStatus ? std::string(LinkStateName(c.status.state)).c_str() : "?");
        row.push_back({U(buf), LineKind::Info, i == current_});
        if (c.haveStatus) {
            std::snprintf(buf, sizeof buf, " unacked %d  queued %d", c.status.unacked, c.status.unsent);
            row.push_back({U(buf), LineKind::Info, false});
            if (c.status.tries > 0) {
                std::snprintf(buf, sizeof buf, "  tries %d", c.status.tries);
                row.push_back({U(buf), LineKind::Info, false});
            }
        }
        if (c.unread) row.push_back({U("  *new*"), LineKind::Info, true});
        l.statusRows.push_back(std::move(row));
    }
    if (l.statusRows.empty()) l.statusRows.push_back({{U(" no links"), LineKind::Info, false}});

    if (cur.transfer) {
        TransferView v = TransferStatus(*cur.transfer);
        double secs = (now - cur.transferStart) / 1000.0;
        double rate = v.bytesPerSecond > 0 ? v.bytesPerSecond : secs > 0.5 ? v.done / secs : 0;
        std::string bar;
        if (v.total > 0) {
            int filled = static_cast<int>(20 * std::min<uint64_t>(v.done, v.total) / v.total);
            bar = "[" + std::string(filled, '#') + std::string(20 - filled, '-') + "] ";
        }
        std::string left;
        int64_t remaining = v.secondsLeft >= 0 ? v.secondsLeft
                            : rate > 0 && v.total > v.done ? static_cast<int64_t>((v.total - v.done) / rate)
                                                           : -1;
        if (remaining >= 0) {
            char b[32];
            std::snprintf(b, sizeof b, "  %lld:%02lld left", static_cast<long long>(remaining / 60),
                          static_cast<long long>(remaining % 60));
            left = b;
        }
        char rb[32];
        std::snprintf(rb, sizeof rb, "  %.0f B/s", rate);
        l.progress = U(ToUtf8(SanitizeLine(" " + v.name + " " + bar + Size(v.done) + (v.total ? " of " + Size(v.total) : "") +
                                           rb + left + (v.message.empty() ? "" : "  " + v.message),
                                       Charset::Utf8)));
    }
    l.prompt = U(std::to_string(current_) + "> ");
    l.input = input_;
    l.cursor = cursor_;
    if (showHelp_) l.help = HelpText();
    return l;
}

int App::Run() {
    if (!screen_.Start(config_.colours)) {
        std::fprintf(stderr, "zorvan-term: cannot start the screen\n");
        return 1;
    }
    const PlaceholderStyle style = screen_.unicode() ? PlaceholderStyle::Pictures : PlaceholderStyle::Caret;
    for (int i = 0; i <= kMaxChannel; ++i) channels_[i]->decoder = AirTextDecoder(ChannelCharset(i), style);

    std::string logDir = ExpandHome(config_.logDir.empty() ? DefaultLogDir() : config_.logDir);
    if (config_.downloadDir.empty()) config_.downloadDir = DefaultDownloadDir();
    config_.downloadDir = ExpandHome(config_.downloadDir);
    if (config_.channelLogs) {
        std::string error;
        for (int i = 1; i <= kMaxChannel && error.empty(); ++i) {
            channels_[i]->log.Open(logDir + "/channel-" + std::to_string(i) + ".log", &error);
        }
        if (!error.empty()) ShowLine(0, "no channel logs: " + error, LineKind::Error);
    }
    if (config_.monitorLog) {
        std::string error;
        if (!monitorLog_.Open(logDir + "/monitor.log", &error)) ShowLine(0, "no monitor log: " + error, LineKind::Error);
    }

    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    session_.Watch(current_);
    uint64_t leaveBy = 0;
    TryOpen(Now());
    while (true) {
        uint64_t now = Now();
        if (gStop) quit_ = true;
        if (quit_ && !leaving_) {
            leaving_ = true;
            if (config_.leaveHostMode && session_.Ready()) {
                quit_ = false;
                session_.LeaveHostMode();
                leaveBy = now + 2000;
            }
        }
        if (quit_ || (leaving_ && now >= leaveBy)) break;

        if (!conn_.IsOpen() && !leaving_ && now >= retryAt_) TryOpen(now);
        if (conn_.IsOpen()) session_.Tick(now);
        HandleEvents(now);
        if (!leaving_) FeedTransfers(now);
        if (conn_.IsOpen()) session_.Tick(now);
        bool poll = false;
        std::string out = session_.TakeOutput(&poll);
        // Everything fetched is on the screen before the next poll goes out.
        if (dirty_ && (poll || now - lastDraw_ >= kDrawEveryMs)) {
            screen_.Draw(BuildLayout(now));
            dirty_ = false;
            lastDraw_ = now;
        }
        if (!out.empty() && conn_.IsOpen() && !conn_.Write(out)) {
            Lost("write failed", now);
            continue;
        }
        int64_t minute = Wall() / 60;
        if (minute != lastMinute_) {
            lastMinute_ = minute;
            dirty_ = true;
        }

        uint64_t wake = conn_.IsOpen() ? session_.NextWake() : retryAt_;
        if (dirty_) wake = std::min<uint64_t>(wake, lastDraw_ + kDrawEveryMs);
        for (int i = 1; i <= kMaxChannel; ++i) {
            if (channels_[i]->transfer) wake = std::min<uint64_t>(wake, now + 100);
        }
        if (leaving_) wake = std::min(wake, leaveBy);
        int64_t secondsLeft = 60 - Wall() % 60;
        wake = std::min<uint64_t>(wake, now + static_cast<uint64_t>(secondsLeft) * 1000);
        int timeout = wake <= now ? 0 : static_cast<int>(std::min<uint64_t>(wake - now, 60000));

        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {conn_.fd(), 0, 0}};
        int nfds = 1;
        if (conn_.IsOpen()) {
            fds[1].events = static_cast<short>(POLLIN | (conn_.WantsWrite() ? POLLOUT : 0));
            nfds = 2;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
        if (ready < 0) continue;
        now = Now();
        if (nfds == 2 && (fds[1].revents & POLLOUT) && !conn_.Flush()) {
            Lost("write failed", now);
        }
        if (nfds == 2 && conn_.IsOpen() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string in;
            bool alive = conn_.ReadAvailable(&in);
            if (!in.empty()) session_.Received(reinterpret_cast<const uint8_t*>(in.data()), in.size(), now);
            HandleEvents(now);
            if (!alive) Lost("connection closed", now);
        }
        if (fds[0].revents & POLLIN) {
            for (const Key& k : screen_.ReadKeys()) HandleKey(k, now);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) quit_ = true;
    }
    screen_.Stop();
    return 0;
}

}  // namespace zterm
