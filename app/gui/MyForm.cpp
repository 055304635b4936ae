#include "MyForm.h"

#include <QCloseEvent>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <exception>
#include <thread>

#include "run/UsableCpus.h"

namespace Varnelt {

namespace {
QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }
std::string toLocal(const QString& s) { return s.toLocal8Bit().toStdString(); }
}  // namespace

MyForm::MyForm(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), progress_(new WindowProgress(this)) {
    InitializeComponent();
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
    setTabOrder(buttonGo, buttonClose);

    openFileDialog1 = {"入力データファイル名？",
                       "Text File (*.txt)|*.txt|CSV File (*.csv)|*.csv|TSV File (*.tsv)|*.tsv", QString()};
    saveFileDialog1 = {"出力ファイル名", "TextFile (*.txt)|*.txt", QString()};

    connect(buttonGo, &QPushButton::clicked, this, &MyForm::buttonGo_Click);
    connect(buttonClose, &QPushButton::clicked, this, &MyForm::buttonClose_Click);
}

void MyForm::buttonClose_Click() { close(); }

void MyForm::closeEvent(QCloseEvent* event) {
    if (running_) {
        stop_ = true;
        event->ignore();  // closed when the run has stopped
        return;
    }
    QDialog::closeEvent(event);
}

void MyForm::finish(const QString& text) {
    dialogs_.Message(this, text);
    close();
}

void MyForm::analyseInBackground() {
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
    running_ = true;
    // User input stays on, so that Close can stop the run.
    loop.exec();
    worker.join();
    running_ = false;
    // Let the last window updates and closings arrive before going on.
    QCoreApplication::processEvents();
    if (failure) std::rethrow_exception(failure);
}

void MyForm::buttonGo_Click() {
    const std::optional<QString> data = dialogs_.ChooseOpen(this, openFileDialog1);
    if (!data) return;

    polychoric::EstimationOptions options;
    options.progress = progress_;
    options.stop = &stop_;
    // As the command line's default: as many pairs at once as processors this process may use.
    options.jobs = polychoric::UsableCpus();
    run_ = std::make_unique<polychoric::RunSequence>(options);
    try {
        run_->ScanData(toLocal(*data));  // the first pass, then reopened for the second
    } catch (const polychoric::RunError& e) {
        dialogs_.Message(this, fromUtf8(e.what()));
        return;
    }

    const std::optional<QString> output = dialogs_.ChooseSave(this, saveFileDialog1);
    if (!output) {
        run_->CancelOutput();
        return;
    }
    buttonGo->setEnabled(false);  // for the rest of the program's life
    try {
        run_->OpenReport(toLocal(*output));
        if (run_->CheckData() > 0) {
            run_->Finish();
            finish("Input Data Error\n" + fromUtf8(run_->ReportPath()) + " was saved.");
            return;
        }
        analyseInBackground();
        run_->Finish();
    } catch (const polychoric::RunError& e) {
        if (stop_) {
            close();  // stopped by Close: no report, nothing more to say
            return;
        }
        dialogs_.Message(this, fromUtf8(e.what()));
        return;
    }
    finish(fromUtf8(run_->ReportPath()) + " was saved.");
}

}  // namespace Varnelt
