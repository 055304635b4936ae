/*
 * Turns the callbacks of a running estimation into text on one stream. Pair events, chain displays
 * and file writing each store what they report under one mutex, then either redraw the terminal's
 * status line from that state or, in a log, print a line when one is due. Log mode adds a thread
 * that prints when no event arrives for an interval. Once a file is being written, its line
 * replaces the pairs and chains on a terminal.
 */
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "input/Naming.h"
#include "input/TextCodec.h"

namespace polychoric {

namespace {

// Feeds one chain's counts to the owner under its own id. It keeps a reference, so it must be
// destroyed before the owner, and its destructor takes its entry off the status line.
class TerminalDisplay : public MyMCMC::ProgressDisplay {
public:
    TerminalDisplay(TerminalProgress& owner, int id) : owner_(owner), id_(id) {}
    ~TerminalDisplay() override { owner_.Remove(id_); }
    void Started(const MyMCMC::ChainLabel& label, const std::string&, std::int32_t) override {
        // "a3" for the third adaptive chain, "c2" for main chain 2.
        stage_ = label.adaptive ? "a" + std::to_string(label.cnt_adap) : "c" + std::to_string(label.chain);
        owner_.Update(id_, stage_, 0);
    }
    void Advanced(std::int32_t done, std::int32_t) override { owner_.Update(id_, stage_, done); }

private:
    TerminalProgress& owner_;
    int id_;
    std::string stage_;
};

std::size_t terminalWidth(std::FILE* out) {
    // The ioctl fails when out is no terminal, and a terminal may report 0 columns. COLUMNS is
    // tried next, and text that is not a number reads as 0 there, which leaves 80.
    struct winsize w {};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        const long n = std::atol(c);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return 80;
}

// The first width characters of UTF-8 text.
std::string fit(const std::string& text, std::size_t width) {
    if (CharCount(text) <= width) return text;
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < width;) {
        // Bytes of the form 10xxxxxx continue a character, so a cut never splits one: for C3 A9 n
        // becomes 2 and both bytes are copied as one character.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out += text.substr(i, n);
        i += n;
        ++chars;
    }
    return out;
}

}  // namespace

TerminalProgress::TerminalProgress(std::FILE* out, bool terminal, std::chrono::steady_clock::duration interval)
    : out_(out), terminal_(terminal), interval_(interval) {
    // Without a thread to spare (a process limit) the log only loses its lines inside long pairs.
    if (!terminal_) {
        try {
            beat_ = std::thread([this] { beat(); });
        } catch (const std::system_error&) {
        }
    }
}

TerminalProgress::~TerminalProgress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that the thread cannot test the flag, miss the notification and
        // then sleep a whole interval.
        ending_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex released, since the thread must take it again to leave its wait.
    if (beat_.joinable()) beat_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_ && drawn_) std::fputs("\r\033[K", out_);
    std::fflush(out_);
}

void TerminalProgress::beat() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        // Another thread may log a line during the wait and move lastLine_ on; the checks below
        // then fail and the loop waits for the new deadline.
        wake_.wait_until(lock, lastLine_ + interval_, [&] { return ending_; });
        // Only while pairs are under way: a line a while after the last one, even inside one long pair.
        if (!ending_ && total_ > 0 && done_ < total_ && std::chrono::steady_clock::now() - lastLine_ >= interval_)
            logLine();
        else if (!ending_ && std::chrono::steady_clock::now() - lastLine_ >= interval_)
            lastLine_ = std::chrono::steady_clock::now();
    }
}

void TerminalProgress::logLine() {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line = "polychoric: " + std::to_string(done_) + " of " + std::to_string(total_) + (total_ == 1 ? " pair" : " pairs") + " done in " +
                       Duration(elapsed);
    // The mean time per finished pair times the pairs left: 4 of 10 done in 120 s gives 30 * 6 =
    // 180 s, shown as 3m00s.
    if (done_ > 0 && done_ < total_) line += ", about " + Duration(elapsed / done_ * (total_ - done_)) + " left";
    if (done_ < total_ && !pair_.empty()) line += "; estimating " + pair_;
    // A closed pipe or a full disk only loses the line.
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    lastLine_ = now;
}

void TerminalProgress::Writing(const std::string& path, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    char size[32] = "";
    if (bytes >= (1u << 20)) std::snprintf(size, sizeof size, " (%.0f MB)", static_cast<double>(bytes) / (1 << 20));
    // True when the file differs from the one last shown, whose text has either a size or the dots
    // right after the name. Repeated calls for one file thus add no log lines, and on a terminal
    // they obey the redraw limit.
    const bool next = writing_.rfind("writing " + name + " ", 0) != 0 && writing_ != "writing " + name + "...";
    writing_ = "writing " + name + size + "...";
    if (terminal_) {
        draw(next);
    } else if (next) {
        std::fprintf(out_, "polychoric: %s\n", writing_.c_str());
        std::fflush(out_);
    }
}

std::string TerminalProgress::Duration(double seconds) {
    // Rounded before the unit is chosen, so 59.6 becomes 60 and prints as 1m00s, not 60s.
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lds", s);
    return buf;
}

std::unique_ptr<MyMCMC::ProgressDisplay> TerminalProgress::Create() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids are not reused, so the map lists the chains in the order their displays were created.
    return std::make_unique<TerminalDisplay>(*this, nextId_++);
}

std::string TerminalProgress::name(std::int32_t i) const {
    const auto k = static_cast<std::size_t>(i);
    return k < names_.size() && !names_[k].empty() ? names_[k] : VariableLabel("", k);
}

void TerminalProgress::OnAnalysisStart(const std::vector<std::string>& names, std::int32_t pairCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_ = names;
    total_ = pairCount;
}

void TerminalProgress::OnPairStart(std::int32_t i, std::int32_t j, std::int32_t, std::int32_t pairCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = pairCount;
    pair_ = name(i) + " and " + name(j);
    if (terminal_) draw();
}

void TerminalProgress::OnPairDone(std::int32_t done, std::int32_t pairCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    total_ = pairCount;
    const auto now = std::chrono::steady_clock::now();
    if (terminal_)
        draw(done == pairCount);
    else if (now - lastLine_ >= interval_ || done == pairCount)
        logLine();
}

void TerminalProgress::Update(int id, const std::string& stage, std::int32_t done) {
    // terminal_ is const and can be read without the lock; a log shows no chain counts.
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    chains_[id] = Line{stage, done};
    draw();
}

void TerminalProgress::Remove(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is redrawn here, so the count goes with the next draw. A display that never started
    // has no entry, and erasing it does nothing.
    chains_.erase(id);
}

void TerminalProgress::draw(bool always) {
    const auto now = std::chrono::steady_clock::now();
    if (!always && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    if (!writing_.empty()) {
        std::fprintf(out_, "\r\033[K%s", fit(writing_, terminalWidth(out_) - 1).c_str());
        std::fflush(out_);
        drawn_ = true;
        return;
    }
    std::string text = std::to_string(done_) + "/" + std::to_string(total_) + (total_ == 1 ? " pair" : " pairs");
    if (done_ > 0 && done_ < total_) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        text += ", about " + Duration(elapsed / done_ * (total_ - done_)) + " left";
    }
    if (!pair_.empty()) text += " | " + pair_;
    for (const auto& [id, line] : chains_) text += " " + line.stage + ":" + std::to_string(line.done);
    // The return and erase sequence clears one row only. Text is kept a column short of the width
    // so that it cannot wrap and leave a row behind.
    std::fprintf(out_, "\r\033[K%s", fit(text, terminalWidth(out_) - 1).c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace polychoric
