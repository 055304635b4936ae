#pragma once
// The modal dialogs of a run, behind an interface so that tests can answer
// them without a person.

#include <QString>
#include <optional>

class QWidget;

namespace Varnelt {

// What a file chooser is asked to show. filter is in the form
// "Name (*.txt)|*.txt": the entry shown to the user, "|", the pattern.
struct FileChooser {
    QString Title;
    QString Filter;
    QString FileName;
};

// Qt's form of such a filter: "Name (*.txt)".
QString QtFilter(const QString& windowsFilter);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The full path of an existing file, or nothing when the user cancels.
    virtual std::optional<QString> ChooseOpen(QWidget* parent, const FileChooser& chooser) = 0;
    // A path to write (the user has agreed to replace an existing file), or nothing.
    virtual std::optional<QString> ChooseSave(QWidget* parent, const FileChooser& chooser) = 0;
    // A text with no caption and no icon and one OK button; returns when dismissed.
    virtual void Message(QWidget* parent, const QString& text) = 0;
};

// The real dialogs.
class QtDialogs : public Dialogs {
public:
    std::optional<QString> ChooseOpen(QWidget* parent, const FileChooser& chooser) override;
    std::optional<QString> ChooseSave(QWidget* parent, const FileChooser& chooser) override;
    void Message(QWidget* parent, const QString& text) override;
};

}  // namespace Varnelt
