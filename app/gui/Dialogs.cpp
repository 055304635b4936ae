/*
 * Puts up the program's modal dialogs with Qt widgets. Each method builds its dialog on the stack,
 * has it placed beside the parent, blocks in exec and turns the outcome into a plain value, so no
 * dialog outlives its call. Opening and saving a file share one helper, which also writes the
 * filter entry the user picked back into the caller's chooser.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "ImportDialog.h"
#include "OptionsDialog.h"
#include "Placement.h"
#include "ResultsWindow.h"

namespace Varnelt {

// Takes the text in pairs of name and patterns, so an unpaired last part is ignored. "Data
// (*.txt)|*.txt|All|*.*" becomes "Data (*.txt);;All (*.*)": the first name already holds its
// patterns, the second gets them appended.
QString QtFilter(const QString& windowsFilter) {
    const QStringList parts = windowsFilter.split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i];
        // The incoming form separates patterns by semicolons, Qt by spaces.
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        // Qt reads the patterns from the parentheses; keep the name as the user sees it.
        entries << (name.contains("(" + patterns + ")") ? name : name + " (" + patterns + ")");
    }
    return entries.join(";;");
}

namespace {

// A cancelled dialog leaves chooser as it was; SelectedFilter is replaced only after acceptance,
// in Qt's form, so it can be passed to selectNameFilter the next time.
std::optional<QString> choose(QWidget* parent, FileChooser& chooser, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, chooser.Title, chooser.Directory, QtFilter(chooser.Filter));
    dialog.setAcceptMode(mode);
    // Saving: QFileDialog asks before an existing file is replaced.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!chooser.SelectedFilter.isEmpty()) dialog.selectNameFilter(chooser.SelectedFilter);
    if (!chooser.FileName.isEmpty()) dialog.selectFile(chooser.FileName);
    PlaceBeside(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    chooser.SelectedFilter = dialog.selectedNameFilter();
    const QString path = dialog.selectedFiles().first();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<QString> QtDialogs::ChooseOpen(QWidget* parent, FileChooser& chooser) {
    return choose(parent, chooser, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::ChooseSave(QWidget* parent, FileChooser& chooser) {
    return choose(parent, chooser, QFileDialog::AcceptSave);
}

void QtDialogs::Message(QWidget* parent, const QString& text, Tone tone, const QString& details) {
    const QMessageBox::Icon icon = tone == Tone::Critical  ? QMessageBox::Critical
                                   : tone == Tone::Warning ? QMessageBox::Warning
                                                           : QMessageBox::Information;
    QMessageBox box(icon, kProgramName, text, QMessageBox::Ok, parent);
    if (!details.isEmpty()) box.setDetailedText(details);
    PlaceBeside(&box, parent);
    box.exec();
}

bool QtDialogs::Saved(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, kProgramName, text, QMessageBox::Ok, parent);
    QPushButton* results = box.addButton("Show &results", QMessageBox::ActionRole);
    // Enter and OK end the program, as the one-button message did.
    box.setDefaultButton(QMessageBox::Ok);
    // Esc and closing the window count as OK too, so only a click on the other button returns
    // true.
    box.setEscapeButton(QMessageBox::Ok);
    PlaceBeside(&box, parent);
    box.exec();
    // The added button has no standard code for exec to return, so the clicked button itself is
    // compared.
    return box.clickedButton() == results;
}

bool QtDialogs::Ask(QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, kProgramName, question, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter and Esc both answer No; Yes has to be chosen deliberately.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    PlaceBeside(&box, parent);
    return box.exec() == QMessageBox::Yes;
}

std::optional<polychoric::InputOptions> QtDialogs::ChooseImport(QWidget* parent, const QString& path) {
    ImportDialog dialog(path, parent);
    PlaceBeside(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Choice();
}

bool QtDialogs::EditOptions(QWidget* parent, RunSettings& settings) {
    OptionsDialog dialog(settings, parent);
    PlaceBeside(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Assigned only after acceptance.
    settings = dialog.Settings();
    return true;
}

void QtDialogs::ShowResults(QWidget* parent, const RunResults& results) {
    ResultsWindow window(results, parent);
    PlaceBeside(&window, parent);
    window.exec();
}

}  // namespace Varnelt
