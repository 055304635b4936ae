#include "RunWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>

namespace Varnelt {

void RunObserver::OnAnalysisStart(const std::vector<std::string>& names, std::int32_t pairCount) {
    std::lock_guard lock(mutex_);
    names_ = names;
    // Until this is set total is 0, which Refresh takes to mean that no pairs are known yet.
    state_.total = pairCount;
    state_.start = state_.lastDone = std::chrono::steady_clock::now();
}

void RunObserver::OnPairStart(std::int32_t i, std::int32_t j, std::int32_t, std::int32_t) {
    std::lock_guard lock(mutex_);
    auto name = [&](std::int32_t k) {
        const auto u = static_cast<std::size_t>(k);
        return u < names_.size() && !names_[u].empty() ? QString::fromStdString(names_[u])
                                                       : QString("Var-%1").arg(k);
    };
    state_.pair = name(i) + " and " + name(j);
    // The chains' windows name the pair by position.
    const QString positions = QString("Var-%1 and Var-%2").arg(i).arg(j);
    if (state_.pair != positions) state_.pair += " (" + positions + ")";
}

void RunObserver::OnPairDone(std::int32_t done, std::int32_t pairCount) {
    std::lock_guard lock(mutex_);
    // Pairs finish out of order on several threads; the count only grows.
    state_.done = std::max(state_.done, done);
    state_.total = pairCount;
    state_.lastDone = std::chrono::steady_clock::now();
}

RunObserver::State RunObserver::Now() const {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so done, total and lastDone belong to the same moment and the caller
    // can work on them without holding up the estimation.
    return state_;
}

QString Duration(double seconds) {
    // Rounded before the unit is chosen, so 59.6 becomes 60 and reads "1 min 00 s", not "60 s".
    // From an hour on the seconds are dropped: 3725 gives "1 h 02 min".
    const auto s = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (s < 60) return QString("%1 s").arg(s);
    if (s < 3600) return QString("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
    return QString("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0'));
}

RunWindow::RunWindow(const RunObserver& observer, QWidget* parent)
    : QWidget(parent, Qt::Window), observer_(observer) {
    setObjectName("runWindow");
    setWindowTitle("polychoric run");
    // It shows the run; the keyboard stays where the user is.
    setAttribute(Qt::WA_ShowWithoutActivating);
    pair = new QLabel("Reading the data", this);
    pair->setObjectName("pair");
    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setFormat("%v of %m pairs");
    times = new QLabel(this);
    times->setObjectName("times");
    stop = new QPushButton("&Stop", this);
    stop->setObjectName("stop");
    // Enter and Space on Stop, Alt+S and Esc anywhere in the window: as a click.
    stop->setAutoDefault(true);
    stop->setDefault(true);
    stop->setAccessibleDescription("Ask to stop the run; no report is written");
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &RunWindow::StopClicked);
    setFocusProxy(stop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pair);
    layout->addWidget(progress);
    layout->addWidget(times);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop);
    layout->addLayout(buttons);
    // Wide enough for long names without the window growing as pairs pass.
    pair->setMinimumWidth(fontMetrics().averageCharWidth() * 64);
    pair->setTextFormat(Qt::PlainText);
    progress->setAccessibleName("Pairs done");
    setMinimumWidth(sizeHint().width());
    connect(stop, &QPushButton::clicked, this, &RunWindow::StopClicked);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &RunWindow::Refresh);
    timer_.start();
    Refresh();
}

void RunWindow::Refresh() {
    const RunObserver::State s = observer_.Now();
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - s.start).count();
    if (s.total > 0) {
        if (progress->maximum() != s.total) progress->setRange(0, s.total);
        const QString format = s.total == 1 ? "%v of 1 pair" : "%v of %m pairs";
        if (progress->format() != format) progress->setFormat(format);
        if (progress->value() != s.done) progress->setValue(s.done);
        if (!s.pair.isEmpty())
            // With several jobs several pairs run at once: the one started last.
            setPair(s.done < s.total ? "Now running: " + s.pair : QString("Writing the report"));
    }
    QString text = "Elapsed " + Duration(elapsed);
    if (s.done > 0 && s.done < s.total) {
        // From the pace so far, counted to the last finished pair.
        const double per = std::chrono::duration<double>(s.lastDone - s.start).count() / s.done;
        const double left = std::max(0.0, per * (s.total - s.done) - std::chrono::duration<double>(now - s.lastDone).count());
        text += ", about " + Duration(left) + " left";
    }
    times->setText(text);  // QLabel repaints only when the text changed
}

void RunWindow::setPair(const QString& text) {
    // Long names elided in the middle (both names stay in view), in full as the tooltip.
    const QString shown = pair->fontMetrics().elidedText(text, Qt::ElideMiddle, pair->width());
    if (pair->text() != shown) pair->setText(shown);
    pair->setToolTip(shown == text ? QString() : text);
}

void RunWindow::closeEvent(QCloseEvent* event) {
    // An accepted close event would hide the window while the run goes on.
    event->ignore();
    emit StopClicked();
}

}  // namespace Varnelt
