// The desktop program: shows the main window and returns 0 when it closes.
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "MyForm.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platform && std::string(platform) == "offscreen";
    if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "polychoric-gui: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or use the command line: polychoric DATA_FILE REPORT_FILE\n");
        return 1;
    }
    QApplication app(argc, argv);
    // The windows ask for this Japanese UI font; let an installed Japanese font stand in.
    QFont::insertSubstitutions("MS UI Gothic", {"IPAGothic", "IPAPGothic", "Noto Sans CJK JP", "VL Gothic"});
    Varnelt::QtDialogs dialogs;
    Varnelt::MyForm form(dialogs);
    // Not exec(): a modal main window would block the run window's Stop and ×.
    // Nothing else of the program is open without the main window, so the
    // program waits for it to close all the same.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&form, &QDialog::finished, &app, &QCoreApplication::quit);
    form.show();
    app.exec();
    return 0;
}
