// Takes the desktop program's screenshots (docs/packages.md) on a real (virtual) X display: the main
// window; the run window with the chains' windows during an exact run (whose
// chains last long enough to show theirs); the results window with the
// matrix and with the pairs. The dialogs are answered by this program; with
// no window manager the windows have no frames.
// usage: gui_screenshots DATA_FILE REPORT_FILE OUT_DIR
#include <QApplication>
#include <QFont>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "MyForm.h"
#include "ResultsWindow.h"
#include "Settings.h"

namespace {

// The smallest rectangle around the program's visible windows, with a margin.
QRect aroundWindows() {
    QRect r;
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) r |= w->frameGeometry();
    return r.marginsAdded(QMargins(12, 12, 12, 12)).intersected(QGuiApplication::primaryScreen()->geometry());
}

void grab(const QRect& r, const QString& path) {
    QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(path);
}

class Answers : public Varnelt::Dialogs {
public:
    Answers(QString data, QString report, QString out) : data_(std::move(data)), report_(std::move(report)), out_(std::move(out)) {}
    std::optional<QString> ChooseOpen(QWidget*, Varnelt::FileChooser&) override { return data_; }
    std::optional<QString> ChooseSave(QWidget*, Varnelt::FileChooser&) override { return report_; }
    using Varnelt::Dialogs::Message;
    void Message(QWidget*, const QString& text, Varnelt::Tone, const QString&) override {
        std::printf("%s\n", qPrintable(text));
    }
    bool Saved(QWidget*, const QString& text) override {
        Message(nullptr, text);
        return true;
    }
    bool Ask(QWidget*, const QString&) override { return false; }
    std::optional<polychoric::InputOptions> ChooseImport(QWidget*, const QString&) override {
        return polychoric::InputOptions{};
    }
    bool EditOptions(QWidget*, Varnelt::RunSettings&) override { return false; }
    void ShowResults(QWidget* parent, const Varnelt::RunResults& results) override {
        Varnelt::ResultsWindow window(results, parent);
        window.move(20, 20);
        QTimer::singleShot(800, [&] {
            grab(window.frameGeometry().marginsAdded(QMargins(8, 8, 8, 8)), out_ + "/results-window.png");
            window.tabs->setCurrentIndex(1);
            window.pairs->sortByColumn(3, Qt::DescendingOrder);
            QTimer::singleShot(400, [&] {
                grab(window.frameGeometry().marginsAdded(QMargins(8, 8, 8, 8)), out_ + "/results-pairs.png");
                window.accept();
                shownResults = true;
            });
        });
        window.exec();
    }
    bool shownResults = false;

private:
    QString data_, report_, out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_FILE REPORT_FILE OUT_DIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QFont::insertSubstitutions("MS UI Gothic", {"IPAGothic", "IPAPGothic"});
    const QString out = argv[3];
    // An exact run, four pairs at once (the options live where XDG_CONFIG_HOME says).
    Varnelt::RunSettings settings = Varnelt::RunSettings::Load();
    settings.exact = true;
    settings.jobs = 4;
    settings.Save();
    Answers answers(argv[1], argv[2], out);
    Varnelt::MyForm form(answers);
    form.move(20, 20);
    bool shot = false;
    QObject::connect(&form.Progress(), &Varnelt::WindowProgress::WindowsChanged, [&] {
        if (shot || form.Progress().Windows().size() < 4 || !form.Running()) return;
        shot = true;
        // Give the new windows a moment to paint on the display.
        QTimer::singleShot(50, [&] { grab(aroundWindows(), out + "/progress-windows.png"); });
    });
    QTimer::singleShot(500, [&] {
        grab(form.frameGeometry().marginsAdded(QMargins(20, 20, 40, 40)), out + "/main-window.png");
        form.buttonGo_Click();
    });
    form.exec();
    return shot && answers.shownResults ? 0 : 1;
}
