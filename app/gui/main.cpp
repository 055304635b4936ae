// The desktop program: shows the main window modally and returns 0 when it closes.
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
    form.exec();
    return 0;
}
