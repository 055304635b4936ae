// Prints the X clipboard's text, as a program the user pastes into would get it.
#include <QApplication>
#include <QClipboard>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray text = QApplication::clipboard()->text().toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    return 0;
}
