#pragma once
// The main window: Go runs one analysis (choose the data file, for a table
// or a statistics package's file how to read it, choose the report file, read, check, estimate, report);
// Close ends the program. Options… sets what the command line's options set.

#include <QDialog>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "CommandLine.h"
#include "Dialogs.h"
#include "RunWindow.h"
#include "WindowProgress.h"
#include "estimation/PairRun.h"
#include "run/RunSequence.h"

namespace Varnelt {

struct RunResults;
// The saved message: the report's path and " was saved.", then how many
// warnings and the first of them (or that the data held no pair).
QString SavedText(const RunResults& results);

class MyForm : public QDialog {
    Q_OBJECT
public:
    // dialogs must outlive the window.
    explicit MyForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~MyForm() override;

    QPushButton* buttonGo = nullptr;
    QPushButton* buttonClose = nullptr;
    QPushButton* buttonOptions = nullptr;
    FileChooser openFileDialog1;
    FileChooser saveFileDialog1;
    QObject* components = nullptr;  // empty; released with the window

    // The data file while a pass over it runs (between the passes too).
    const polychoric::TextReader& fin() const {
        static const polychoric::TextReader closed;  // no run prepared, or none left
        return run_ ? run_->Reader().fin : closed;
    }
    WindowProgress& Progress() { return *progress_; }
    // The run's window while the estimation runs, else nullptr.
    RunWindow* Running() const { return runWindow_.get(); }

    static double scale_sgm(double acpt_r, std::int32_t& ck) { return polychoric::scale_sgm(acpt_r, ck); }

    static constexpr const char* kStopQuestion = "Stop the run? No report will be written.";

public slots:
    void buttonGo_Click();
    void buttonClose_Click();
    void buttonOptions_Click();
    // Go with this data file, as if the open chooser had given it.
    void RunFile(const QString& data);
    // During a run: asks whether to stop it; Yes stops it within a second.
    void AskStop();

protected:
    // During a run Close and the title bar's × ask to stop it.
    void closeEvent(QCloseEvent* event) override;
    // Esc never hides the window; during a run it asks to stop it.
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void InitializeComponent();
    // Runs the estimation stages off the GUI thread while this thread keeps
    // handling events. Throws what the stages threw.
    void analyseInBackground();
    // Tells the user and ends the program.
    void finish(const QString& text, Tone tone, const QString& details);
    void stopped();
    // A run that failed after the report was chosen: says why; Go is available again.
    void failed(const polychoric::RunError& e);
    // The run's outputs and its first pass over data; false (after saying
    // why) when the data cannot be read.
    bool prepare(const QString& data, const polychoric::InputOptions& input, const RunSettings& settings);

    Dialogs& dialogs_;
    WindowProgress* progress_;
    RunObserver observer_;
    std::unique_ptr<RunWindow> runWindow_;
    // The run's command line (its paths complete once the report is chosen)
    // and its extra outputs, which hook the estimation before it starts.
    polychoric::CommandLine line_;
    std::unique_ptr<polychoric::ExtraOutputs> extra_;
    std::unique_ptr<polychoric::RunSequence> run_;
    std::atomic<bool> stop_{false};
    bool running_ = false, asking_ = false;
};

}  // namespace Varnelt
