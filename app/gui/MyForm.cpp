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

namespace Varnelt {

namespace {
QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// The one local file a drop holds, or "".
QString droppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile()) return {};
    const QString path = mime->urls().first().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

QString warningCount(std::size_t n) {
    return n == 0 ? QString("No warnings.") : n == 1 ? QString("1 warning.") : QString("%1 warnings.").arg(n);
}
}  // namespace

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

    buttonGo = new QPushButton("Go", this);
    buttonGo->setObjectName("buttonGo");
    buttonGo->setGeometry(sc(36, sx), sc(97, sy), sc(75, sx), sc(23, sy));
    buttonGo->setAutoDefault(false);
    buttonClose = new QPushButton("Close", this);
    buttonClose->setObjectName("buttonClose");
    buttonClose->setGeometry(sc(158, sx), sc(97, sy), sc(85, sx), sc(23, sy));
    buttonClose->setAutoDefault(false);
    buttonOptions = new QPushButton("Options…", this);
    buttonOptions->setObjectName("buttonOptions");
    buttonOptions->setGeometry(sc(158, sx), sc(140, sy), sc(85, sx), sc(23, sy));
    buttonOptions->setAutoDefault(false);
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

void MyForm::finish(const QString& text) {
    dialogs_.Message(this, text);
    close();
}

void MyForm::stopped() {
    const QString path = fromUtf8(run_->ReportPath());
    run_.reset();  // abandons the report and the other outputs
    QString text = "The run was stopped.\nNo report was written";
    text += QFileInfo::exists(path) ? "; the earlier file " + path + " is kept." : QString(".");
    finish(text);
}

void MyForm::analyseInBackground() {
    // The run's window first, so that what it starts (a click, a question)
    // comes before the end of even the quickest run.
    running_ = true;
    runWindow_ = std::make_unique<RunWindow>(observer_);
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
        dialogs_.Message(this, fromUtf8(e.what()));
        return;
    }

    FileChooser save = saveFileDialog1;
    save.Directory = QFileInfo(data).absolutePath();  // beside the data, where a report usually goes
    save.SelectedFilter = LastFilter("report");
    const std::optional<QString> output = dialogs_.ChooseSave(this, save);
    if (!output) {
        run_->CancelOutput();
        return;
    }
    RememberChoice("report", *output, save.SelectedFilter);
    buttonGo->setEnabled(false);  // for the rest of the program's life
    buttonOptions->setEnabled(false);
    line_ = settings.Line(data, *output, input);
    try {
        extra_->Declare(*run_);
        run_->OpenReport(LocalPath(*output));
        if (run_->CheckData() > 0) {
            run_->AbandonOutputs();  // only the report lists faulty rows
            run_->Finish();
            finish("Input Data Error\n" + fromUtf8(run_->ReportPath()) + " was saved.");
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
        dialogs_.Message(this, fromUtf8(e.what()));
        return;
    }
    const RunResults results = ResultsOf(*run_, extra_->Warnings(), extra_->Notes());
    const QString text =
        fromUtf8(run_->ReportPath()) + " was saved.\n" + warningCount(results.warnings.size());
    if (dialogs_.Saved(this, text)) dialogs_.ShowResults(this, results);
    close();
}

}  // namespace Varnelt
