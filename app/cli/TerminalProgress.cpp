#include "TerminalProgress.h"

namespace polychoric {

namespace {

// "...\ncnt_adap = 3" -> "adaptive chain 3"; "...\nMain MCMC-2" -> "chain 2".
std::string stageOf(const std::string& header) {
    const auto adaptive = header.find("cnt_adap = ");
    if (adaptive != std::string::npos) return "adaptive chain " + header.substr(adaptive + 11);
    const auto main = header.find("Main MCMC-");
    if (main != std::string::npos) return "chain " + header.substr(main + 10);
    return header;
}

class TerminalDisplay : public MyMCMC::ProgressDisplay {
public:
    TerminalDisplay(TerminalProgress& owner, int id) : owner_(owner), id_(id) {}
    ~TerminalDisplay() override { owner_.Remove(id_); }
    void SetMsg(const std::string& header) override { header_ = header; }
    void ShowMessage(const std::string& message) override {
        std::string text = message;
        if (!text.empty() && text[0] == '\n') text.erase(0, 1);
        owner_.Update(id_, header_, text);
    }

private:
    TerminalProgress& owner_;
    int id_;
    std::string header_;
};

}  // namespace

TerminalProgress::~TerminalProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", out_);
    std::fflush(out_);
}

std::unique_ptr<MyMCMC::ProgressDisplay> TerminalProgress::Create() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_unique<TerminalDisplay>(*this, nextId_++);
}

void TerminalProgress::OnPairStart(std::int32_t i, std::int32_t j, std::int32_t pairIndex,
                                   std::int32_t pairCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    pair_ = "pair " + std::to_string(pairIndex) + "/" + std::to_string(pairCount) + " (Var-" +
            std::to_string(i) + ", Var-" + std::to_string(j) + ")";
    draw();
}

void TerminalProgress::OnPairDone(std::int32_t done, std::int32_t pairCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() / 60.0;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f", minutes > 0 ? done / minutes : 0.0);
    done_ = std::to_string(done) + "/" + std::to_string(pairCount) + " pairs done (" + rate + " per minute)";
    draw();
}

void TerminalProgress::Update(int id, const std::string& header, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    chains_[id] = Line{stageOf(header), message == "do_mcmc started." ? "started" : message};
    draw();
}

void TerminalProgress::Remove(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    chains_.erase(id);
}

void TerminalProgress::draw() {
    std::string text = done_.empty() ? pair_ : done_ + "  " + pair_;
    for (const auto& [id, line] : chains_) text += "  " + line.stage + ": " + line.count;
    std::fprintf(out_, "\r\033[K%s", text.c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace polychoric
