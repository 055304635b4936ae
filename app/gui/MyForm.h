#pragma once
// The main window: Go runs one analysis (choose the data file, choose the
// report file, read, check, estimate, report); Close ends the program.

#include <QDialog>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "Dialogs.h"
#include "estimation/PairRun.h"
#include "run/RunSequence.h"
#include "WindowProgress.h"

namespace Varnelt {

class MyForm : public QDialog {
    Q_OBJECT
public:
    // dialogs must outlive the window.
    explicit MyForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~MyForm() override;

    QPushButton* buttonGo = nullptr;
    QPushButton* buttonClose = nullptr;
    FileChooser openFileDialog1;
    FileChooser saveFileDialog1;
    QObject* components = nullptr;  // empty; released with the window

    // The data file while a pass over it runs (between the passes too).
    const polychoric::TextReader& fin() const { return run_->Reader().fin; }
    WindowProgress& Progress() { return *progress_; }

    static double scale_sgm(double acpt_r, std::int32_t& ck) { return polychoric::scale_sgm(acpt_r, ck); }

public slots:
    void buttonGo_Click();
    void buttonClose_Click();

protected:
    // During a run: stops it (the chains stop at their next progress point),
    // and the program ends once it has, with no report and any earlier file kept.
    void closeEvent(QCloseEvent* event) override;

private:
    void InitializeComponent();
    // Runs the estimation stages off the GUI thread while this thread keeps
    // handling events. Throws what the stages threw.
    void analyseInBackground();
    // Tells the user and ends the program.
    void finish(const QString& text);

    Dialogs& dialogs_;
    WindowProgress* progress_;
    std::unique_ptr<polychoric::RunSequence> run_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
};

}  // namespace Varnelt
