// Takes the README's screenshots on a real (virtual) X display: the main
// window, then the four progress windows during a main stage. The dialogs are
// answered by this program; the progress windows are tiled so that all four
// show (there is no window manager to place them).
// usage: gui_screenshots DATA_FILE REPORT_FILE OUT_DIR
#include <QApplication>
#include <QFont>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "MyForm.h"

namespace {

class Answers : public Varnelt::Dialogs {
public:
    Answers(QString data, QString report) : data_(std::move(data)), report_(std::move(report)) {}
    std::optional<QString> ChooseOpen(QWidget*, Varnelt::FileChooser&) override { return data_; }
    std::optional<QString> ChooseSave(QWidget*, Varnelt::FileChooser&) override { return report_; }
    void Message(QWidget*, const QString& text) override { std::printf("%s\n", qPrintable(text)); }
    bool Saved(QWidget*, const QString& text) override { Message(nullptr, text); return false; }
    bool Ask(QWidget*, const QString&) override { return false; }
    std::optional<polychoric::InputOptions> ChooseImport(QWidget*, const QString&) override { return polychoric::InputOptions{}; }
    bool EditOptions(QWidget*, Varnelt::RunSettings&) override { return false; }
    void ShowResults(QWidget*, const Varnelt::RunResults&) override {}

private:
    QString data_, report_;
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
    Answers answers(argv[1], argv[2]);
    Varnelt::MyForm form(answers);
    form.move(20, 20);
    bool shot = false;
    QObject::connect(&form.Progress(), &Varnelt::WindowProgress::WindowsChanged, [&] {
        const auto& windows = form.Progress().Windows();
        int i = 0, counting = 0;
        for (const auto& [id, w] : windows) {
            w->move(20 + (i % 2) * 470, 20 + (i / 2) * 175);
            ++i;
            if (w->label1->text().contains("MCMC-") && w->label1->text().contains("/3000")) ++counting;
        }
        if (!shot && counting == 4) {
            shot = true;
            // Give the new windows a moment to paint on the display.
            QTimer::singleShot(250, [&] {
                QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 980, 400).save(out + "/progress-windows.png");
            });
        }
    });
    QTimer::singleShot(500, [&] {
        QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, form.width() + 60, form.height() + 60)
            .save(out + "/main-window.png");
        form.buttonGo_Click();
    });
    form.exec();
    return shot ? 0 : 1;
}
