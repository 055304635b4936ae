#pragma once
// The modal dialogs of a run, behind an interface so that tests can answer
// them without a person.

#include <QString>
#include <optional>

#include "input/DataFile.h"

class QWidget;

namespace Varnelt {

struct RunResults;
struct RunSettings;

// The program's name, the title of its messages.
inline constexpr const char* kProgramName = "polychoric";

// What a message tells: news, a choice refused, or a run that failed.
enum class Tone { Information, Warning, Critical };

// What a file chooser is asked to show. filter is in the form
// "Name (*.txt)|*.txt": the entry shown to the user, "|", the pattern.
struct FileChooser {
    QString Title;
    QString Filter;
    QString FileName;
    // Where it starts and the entry selected at first (Qt's form, as
    // QtFilter gives it; empty: the first); after the choice, the entry chosen.
    QString Directory;
    QString SelectedFilter;
};

// Qt's form of such a filter: "Name (*.txt)".
QString QtFilter(const QString& windowsFilter);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The full path of an existing file, or nothing when the user cancels.
    virtual std::optional<QString> ChooseOpen(QWidget* parent, FileChooser& chooser) = 0;
    // A path to write (the user has agreed to replace an existing file), or nothing.
    virtual std::optional<QString> ChooseSave(QWidget* parent, FileChooser& chooser) = 0;
    // A text under the program's name with the icon of its tone and one OK
    // button (details: under "Show Details..."); returns when dismissed.
    virtual void Message(QWidget* parent, const QString& text, Tone tone, const QString& details) = 0;
    void Message(QWidget* parent, const QString& text) { Message(parent, text, Tone::Information, QString()); }
    // The saved message: OK (the default), or "Show results"; true for the latter.
    virtual bool Saved(QWidget* parent, const QString& text) = 0;
    // Yes or No, No the default; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& question) = 0;
    // How to read the table file at path, or nothing when the user cancels.
    virtual std::optional<polychoric::InputOptions> ChooseImport(QWidget* parent, const QString& path) = 0;
    // The options of the next runs; false when the user cancels.
    virtual bool EditOptions(QWidget* parent, RunSettings& settings) = 0;
    // Shows the results and returns when the user has closed them.
    virtual void ShowResults(QWidget* parent, const RunResults& results) = 0;
};

// The real dialogs, each placed beside the main window.
class QtDialogs : public Dialogs {
public:
    std::optional<QString> ChooseOpen(QWidget* parent, FileChooser& chooser) override;
    std::optional<QString> ChooseSave(QWidget* parent, FileChooser& chooser) override;
    using Dialogs::Message;
    void Message(QWidget* parent, const QString& text, Tone tone, const QString& details) override;
    bool Saved(QWidget* parent, const QString& text) override;
    bool Ask(QWidget* parent, const QString& question) override;
    std::optional<polychoric::InputOptions> ChooseImport(QWidget* parent, const QString& path) override;
    bool EditOptions(QWidget* parent, RunSettings& settings) override;
    void ShowResults(QWidget* parent, const RunResults& results) override;
};

}  // namespace Varnelt
