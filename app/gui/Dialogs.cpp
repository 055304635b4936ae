#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace Varnelt {

QString QtFilter(const QString& windowsFilter) {
    const QStringList parts = windowsFilter.split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        // Qt reads the patterns from the parentheses; keep the name as the user sees it.
        entries << (name.contains("(" + patterns + ")") ? name : name + " (" + patterns + ")");
    }
    return entries.join(";;");
}

std::optional<QString> QtDialogs::ChooseOpen(QWidget* parent, const FileChooser& chooser) {
    const QString path =
        QFileDialog::getOpenFileName(parent, chooser.Title, chooser.FileName, QtFilter(chooser.Filter));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::ChooseSave(QWidget* parent, const FileChooser& chooser) {
    // QFileDialog asks before an existing file is replaced.
    const QString path =
        QFileDialog::getSaveFileName(parent, chooser.Title, chooser.FileName, QtFilter(chooser.Filter));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void QtDialogs::Message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace Varnelt
