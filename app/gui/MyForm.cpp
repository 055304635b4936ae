#include "MyForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <exception>
#include <thread>

#include "ImportDialog.h"
#include "Placement.h"
#include "ResultsWindow.h"
#include "Settings.h"
#include "Wording.h"

namespace Varnelt {

namespace {
QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

QStringList toQt(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << fromUtf8(s);
    return out;
}

// The one local file a drop holds, or "".
QString droppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile()) return {};
    const QString path = mime->urls().first().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

// The name the report chooser proposes: the data file's, as a report.
QString proposedReport(const QString& data) { return QFileInfo(data).completeBaseName() + "-report.txt"; }

// The saved message's second part.
QString warningLines(const RunResults& results) {
    if (results.pairs.empty() && results.names.size() < 2)
        return "The data have only one variable, so there is no pair to estimate.";
    const QStringList& w = results.warnings;
    if (w.isEmpty()) return "No warnings.";
    constexpr int kShown = 3;
    QString text = w.size() == 1 ? QString("1 warning:") : QString("%1 warnings:").arg(w.size());
    for (int k = 0; k < std::min<int>(kShown, w.size()); ++k) text += "\n- " + w[k];
    if (w.size() > kShown) text += QString("\n... and %1 more (Show results lists them all).").arg(w.size() - kShown);
    return text;
}
}  // namespace

QString SavedText(const RunResults& results) {
    return results.reportPath + " was saved.\n" + warningLines(results);
}

MyForm::MyForm(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), progress_(new WindowProgress(this)) {
    InitializeComponent();
    progress_->SetAnchor(this);
}

MyForm::~MyForm() = default;

void MyForm::InitializeComponent() {
    components = new QObject(this);
    setWindowTitle("MyForm");
    // Designed for a font cell of 8 by 15 pixels; scaled with the actual font.
    const QFontMetrics fm(font());
    const double sx = fm.averageCharWidth() / 8.0 > 0 ? fm.averageCharWidth() / 8.0 : 1.0;
    const double sy = fm.height() / 15.0 > 0 ? fm.height() / 15.0 : 1.0;
    auto sc = [](int v, double s) { return static_cast<int>(v * s + 0.5); };
    setFixedSize(sc(282, sx), sc(253, sy));

    // Alt+G, Alt+C and Alt+O; Enter clicks the button that has the focus.
    buttonGo = new QPushButton("&Go", this);
    buttonGo->setObjectName("buttonGo");
    buttonGo->setGeometry(sc(36, sx), sc(97, sy), sc(75, sx), sc(23, sy));
    buttonClose = new QPushButton("&Close", this);
    buttonClose->setObjectName("buttonClose");
    buttonClose->setGeometry(sc(158, sx), sc(97, sy), sc(85, sx), sc(23, sy));
    buttonOptions = new QPushButton("&Options…", this);
    buttonOptions->setObjectName("buttonOptions");
    buttonOptions->setGeometry(sc(158, sx), sc(140, sy), sc(85, sx), sc(23, sy));
    for (QPushButton* b : {buttonGo, buttonClose, buttonOptions}) b->setAutoDefault(true);
    buttonGo->setAccessibleDescription("Choose the data file and the report file, then run the analysis");
    buttonClose->setAccessibleDescription("End the program; during a run, ask to stop it");
    buttonOptions->setAccessibleDescription("Jobs, seed, exact likelihood and the outputs written beside the report");
    buttonGo->setFocus();
    // The focus shows from the start, not only after the first Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    setTabOrder(buttonGo, buttonClose);
    setTabOrder(buttonClose, buttonOptions);

    openFileDialog1 = {"入力データファイル名？",
                       "Text File (*.txt)|*.txt|"
                       "Data files (*.txt *.csv *.tsv *.dat *.sav *.zsav *.por *.dta *.sas7bdat *.xpt *.xlsx *.ods)|"
                       "*.txt;*.csv;*.tsv;*.dat;*.sav;*.zsav;*.por;*.dta;*.sas7bdat;*.xpt;*.xlsx;*.ods|"
                       "SPSS, Stata and SAS files (*.sav *.zsav *.por *.dta *.sas7bdat *.xpt)|"
                       "*.sav;*.zsav;*.por;*.dta;*.sas7bdat;*.xpt|"
                       "Workbooks (*.xlsx *.ods)|*.xlsx;*.ods|"
                       "All files (*)|*",
                       QString(), QString(), QString()};
    saveFileDialog1 = {"出力ファイル名", "TextFile (*.txt)|*.txt|All files (*)|*", QString(), QString(), QString()};

    setAcceptDrops(true);
    connect(buttonGo, &QPushButton::clicked, this, &MyForm::buttonGo_Click);
    connect(buttonClose, &QPushButton::clicked, this, &MyForm::buttonClose_Click);
    connect(buttonOptions, &QPushButton::clicked, this, &MyForm::buttonOptions_Click);
}

void MyForm::buttonClose_Click() { close(); }

void MyForm::buttonOptions_Click() {
    RunSettings settings = RunSettings::Load();
    if (dialogs_.EditOptions(this, settings)) settings.Save();
}

void MyForm::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();  // closed after the run, if the user stops it
        AskStop();
        return;
    }
    QDialog::closeEvent(event);
}

void MyForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (running_) AskStop();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MyForm::dragEnterEvent(QDragEnterEvent* event) {
    if (buttonGo->isEnabled() && !droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MyForm::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    if (!buttonGo->isEnabled() || path.isEmpty()) return;
    event->acceptProposedAction();
    // After the drop has ended, so that the dragging program is not kept waiting.
    QMetaObject::invokeMethod(this, [this, path] { RunFile(path); }, Qt::QueuedConnection);
}

void MyForm::AskStop() {
    if (!running_ || asking_) return;
    asking_ = true;
    const bool yes = dialogs_.Ask(this, kStopQuestion);
    asking_ = false;
    // The run may have ended while the question was open; a Yes still means no report.
    if (yes && running_) stop_ = true;
}

void MyForm::finish(const QString& text, Tone tone, const QString& details) {
    dialogs_.Message(this, text, tone, details);
    close();
}

void MyForm::stopped() {
    const QString path = fromUtf8(run_->ReportPath());
    run_.reset();  // abandons the report and the other outputs
    QString text = "The run was stopped.\nNo report was written";
    text += QFileInfo::exists(path) ? "; the earlier file " + path + " is kept." : QString(".");
    finish(text, Tone::Information, QString());
}

void MyForm::failed(const polychoric::RunError& e) {
    // Nothing was written and the data file is as it was: another run may start.
    run_.reset();
    buttonGo->setEnabled(true);
    buttonOptions->setEnabled(true);
    dialogs_.Message(this, InOwnWords(fromUtf8(e.what()), Where::Elsewhere), Tone::Critical, QString());
}

bool MyForm::prepare(const QString& data, const polychoric::InputOptions& input, const RunSettings& settings) {
    // The report's path, and so the other outputs', is known once it is chosen.
    line_ = settings.Line(data, QString(), input);
    polychoric::EstimationOptions options = line_.Estimation();
    options.progress = progress_;
    options.observer = &observer_;
    options.stop = &stop_;
    extra_ = std::make_unique<polychoric::ExtraOutputs>(line_);
    extra_->Prepare(options);
    run_ = std::make_unique<polychoric::RunSequence>(options, input);
    try {
        run_->ScanData(LocalPath(data));  // the first pass, then reopened for the second
    } catch (const polychoric::RunError& e) {
        run_.reset();
        dialogs_.Message(this, InOwnWords(fromUtf8(e.what()), Where::Elsewhere), Tone::Warning, QString());
        return false;
    }
    return true;
}

void MyForm::analyseInBackground() {
    // The run's window first, so that what it starts (a click, a question)
    // comes before the end of even the quickest run.
    running_ = true;
    // A window of the main window's own, so that the main window's modality
    // never blocks it and the window manager keeps it with the main window.
    runWindow_ = std::make_unique<RunWindow>(observer_, this);
    connect(runWindow_.get(), &RunWindow::StopClicked, this, &MyForm::AskStop);
    PlaceBeside(runWindow_.get(), this);
    runWindow_->show();
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            run_->Analyse();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // User input stays on, so that Stop, Close, × and Esc can stop the run.
    loop.exec();
    worker.join();
    running_ = false;
    runWindow_.reset();
    // The chains' windows close with their chains.
    progress_->Refresh();
    if (failure) std::rethrow_exception(failure);
}

void MyForm::buttonGo_Click() {
    FileChooser chooser = openFileDialog1;
    chooser.Directory = LastFolder("data");
    chooser.SelectedFilter = LastFilter("data");
    const std::optional<QString> data = dialogs_.ChooseOpen(this, chooser);
    if (!data) return;
    RememberChoice("data", *data, chooser.SelectedFilter);
    RunFile(*data);
}

void MyForm::RunFile(const QString& data) {
    if (!buttonGo->isEnabled()) return;
    polychoric::InputOptions input;
    if (NeedsImport(data)) {
        const std::optional<polychoric::InputOptions> chosen = dialogs_.ChooseImport(this, data);
        if (!chosen) return;  // as a cancelled chooser: nothing opened, Go available
        input = *chosen;
    }
    const RunSettings settings = RunSettings::Load();
    if (!prepare(data, input, settings)) return;

    FileChooser save = saveFileDialog1;
    // Where the last report went, else beside the data, where a report usually goes.
    const QString last = LastFolder("report");
    save.Directory = !last.isEmpty() && QFileInfo(last).isDir() ? last : QFileInfo(data).absolutePath();
    save.FileName = proposedReport(data);
    save.SelectedFilter = LastFilter("report");
    std::optional<QString> output;
    for (;;) {
        output = dialogs_.ChooseSave(this, save);
        if (!output) {
            run_->CancelOutput();
            return;
        }
        RememberChoice("report", *output, save.SelectedFilter);
        buttonGo->setEnabled(false);  // for the rest of the program's life, once the report is open
        buttonOptions->setEnabled(false);
        line_ = settings.Line(data, *output, input);
        try {
            extra_->Declare(*run_);
            run_->OpenReport(LocalPath(*output));
            break;
        } catch (const polychoric::RunError& e) {
            // Refused before anything was written: the person chooses again,
            // as a save dialog asks again for a file it cannot write.
            buttonGo->setEnabled(true);
            buttonOptions->setEnabled(true);
            dialogs_.Message(this, InOwnWords(fromUtf8(e.what()), Where::Elsewhere), Tone::Warning, QString());
            if (!prepare(data, input, settings)) return;
            save.Directory = QFileInfo(*output).absolutePath();
            save.FileName = QFileInfo(*output).fileName();
        }
    }
    try {
        if (run_->CheckData() > 0) {
            run_->AbandonOutputs();  // only the report lists faulty rows
            run_->Finish();
            // The rows as the command line names them, for whoever mends the file.
            const QStringList notes = InOwnWords(toQt(run_->Reader().notes), Where::Elsewhere);
            finish("Input Data Error\n" + fromUtf8(run_->ReportPath()) + " was saved.", Tone::Warning,
                   notes.join("\n"));
            return;
        }
        analyseInBackground();
        if (stop_) {
            stopped();
            return;
        }
        run_->WriteOutputs([&](polychoric::RunSequence& run) { extra_->Write(run); });
        run_->Finish();
    } catch (const polychoric::RunError& e) {
        if (stop_) {
            stopped();
            return;
        }
        failed(e);
        return;
    }
    RunResults results = ResultsOf(*run_, extra_->Warnings(), extra_->Notes(), line_.Estimation().maximumLikelihood);
    results.warnings = InOwnWords(results.warnings, Where::Elsewhere);
    results.notes = InOwnWords(results.notes, Where::Elsewhere);
    if (dialogs_.Saved(this, SavedText(results))) dialogs_.ShowResults(this, results);
    close();
}

}  // namespace Varnelt
