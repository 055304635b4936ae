// The main window driven on the offscreen platform, with scripted answers to
// its dialogs.
#include <QDialogButtonBox>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <functional>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <chrono>
#include <optional>
#include <readstat.h>
#include <thread>

#include "../app/TestFiles.h"
#include "../app/ZipParts.h"
#include "DispMessage.h"
#include "MyForm.h"
#include "ImportDialog.h"
#include "OptionsDialog.h"
#include "Placement.h"
#include "ResultsWindow.h"
#include "Settings.h"
#include "Wording.h"
#include "WindowProgress.h"

using namespace Varnelt;

namespace {

// Stands in for the real dialogs so that no modal window waits for a person. A test fills the
// queues before it clicks Go; each call takes the front entry and records what it was shown, and
// the test reads the records afterwards.
class ScriptedDialogs : public Dialogs {
public:
    // Used from the front, one entry per chooser. An entry of nullopt and an empty queue both mean
    // that the chooser was cancelled, so a test that queues nothing tests cancelling.
    std::deque<std::optional<QString>> opens, saves;
    QStringList messages;
    QStringList titles;
    std::deque<std::optional<polychoric::InputOptions>> imports;
    std::deque<bool> answers;  // to the stop question; No when none is left
    // The answer Saved gives: true asks the form to go on to ShowResults.
    bool showResults = false;
    int asked = 0, resultsShown = 0;
    std::optional<RunResults> results;
    // Each chooser adds two entries to titles, its title and then its filter. With one open
    // chooser and then a save chooser, titles[0] is the open title, titles[2] the save title and
    // titles[4] the title of a second save chooser.
    std::optional<QString> ChooseOpen(QWidget*, FileChooser& c) override {
        titles << c.Title << c.Filter;
        return take(opens);
    }
    // Records the proposed folder and file name as well, one entry per save chooser, so
    // directories[1] belongs to the second save chooser and not to the second dialog.
    std::optional<QString> ChooseSave(QWidget*, FileChooser& c) override {
        titles << c.Title << c.Filter;
        directories << c.Directory;
        proposed << c.FileName;
        return take(saves);
    }
    // Adds one entry each to messages, tones and details. Saved adds to messages alone, so the
    // indices of the three lists agree only up to the first Saved call.
    void Message(QWidget*, const QString& text, Tone tone, const QString& detail) override {
        messages << text;
        tones.push_back(tone);
        details << detail;
    }
    std::vector<Tone> tones;
    QStringList details;
    bool Saved(QWidget*, const QString& text) override {
        messages << text;
        return showResults;
    }
    // Takes the next scripted answer. The question is counted and kept even when no answer is
    // left, so a test can tell a No that was asked for from a question that never came.
    bool Ask(QWidget*, const QString& question) override {
        ++asked;
        questions << question;
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Ignores the file it is given; the test has to queue a choice that fits the file.
    std::optional<polychoric::InputOptions> ChooseImport(QWidget*, const QString&) override { return take(imports); }
    bool EditOptions(QWidget*, RunSettings&) override { return false; }
    // Keeps a copy, so that the test can look at the results after the run has ended and the form
    // has closed.
    void ShowResults(QWidget*, const RunResults& r) override {
        ++resultsShown;
        results = r;
    }
    QStringList questions, directories, proposed;

private:
    // The value is copied out before pop_front destroys the entry. A queued nullopt is returned as
    // it is, which callers cannot tell from an empty queue.
    template <class T>
    static std::optional<T> take(std::deque<std::optional<T>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

// A small data set in the marker format, where lines of "/" separate the number of variables,
// their category counts, the header and the cases. It has two variables with 2 and 3 categories
// and 24 cases, so one pair that runs quickly.
std::string smallData() {
    std::string s = "/\r\n2\r\n/\r\n2 3\r\n/\r\nid x y\r\n/\r\n";
    // Each category of both variables occurs here. The twelve rows are used twice by k % 12; k =
    // 3, for example, writes the line "4 2 3".
    const int pattern[][2] = {{1, 1}, {1, 2}, {1, 1}, {2, 3}, {2, 2}, {1, 1},
                              {2, 3}, {1, 2}, {2, 3}, {2, 1}, {1, 1}, {2, 2}};
    for (int k = 0; k < 24; ++k)
        s += std::to_string(k + 1) + " " + std::to_string(pattern[k % 12][0]) + " " +
             std::to_string(pattern[k % 12][1]) + "\r\n";
    return s + "/\r\n";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Eight variables (28 pairs): a run long enough to be stopped.
std::string manyPairs() {
    std::string s = "/\r\n8\r\n/\r\n3 3 3 3 3 3 3 3\r\n/\r\nid a b c d e f g h\r\n/\r\n";
    // A fixed seed and a generator written out here give the same data on every platform and every
    // run.
    std::uint32_t x = 12345;
    for (int k = 0; k < 40; ++k) {
        s += std::to_string(k + 1);
        for (int j = 0; j < 8; ++j) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the overflow is intended and
            // portable.
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the code comes from
            // bit 16 upwards. The remainder 0 to 2 plus 1 gives a category from 1 to 3.
            s += " " + std::to_string(1 + (x >> 16) % 3);
        }
        s += "\r\n";
    }
    return s + "/\r\n";
}

// A survey table as exported: an id column of text, four items coded 1-4, and
// -99 for a refused answer in a few cases.
std::string surveyCsv() {
    std::string s = "id,q1,q2,q3,q4\n";
    for (int k = 0; k < 60; ++k) {
        s += "p" + std::to_string(k + 1);
        // The missing code falls where k + j is a multiple of 17, which is four times in q1 (k =
        // 0, 17, 34, 51) and three times in each other item. The first case therefore reads
        // "p1,-99,1,1,1".
        for (int j = 0; j < 4; ++j) s += "," + std::string((k + j) % 17 == 0 ? "-99" : std::to_string(1 + (k / 3 + j * k) % 4));
        s += "\n";
    }
    return s;
}

// The callback through which ReadStat hands over the bytes of the file. ctx is the pointer given
// to readstat_begin_writing_sav, here the string that collects them; returning n tells ReadStat
// that the whole block was taken.
ssize_t appendBytes(const void* data, size_t n, void* ctx) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
}

// An SPSS file as ReadStat's own writer writes it: a text identifier, items
// a1-a3 coded 1-3 with value labels on a2 and -99 declared missing in it, and
// a text variable that cannot be analysed.
std::string surveySav() {
    std::string bytes;
    readstat_writer_t* w = readstat_writer_init();
    readstat_set_data_writer(w, appendBytes);
    // The set names 1, 3 and -99 but leaves 2 without a label, so that the dialog has to show
    // labelled and bare codes side by side.
    readstat_label_set_t* labels = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, "agree");
    readstat_label_double_value(labels, 1, "disagree");
    readstat_label_double_value(labels, 3, "agree");
    readstat_label_double_value(labels, -99, "no answer");
    readstat_variable_t* id = readstat_add_variable(w, "id", READSTAT_TYPE_STRING, 8);
    std::vector<readstat_variable_t*> items;
    for (const char* name : {"a1", "a2", "a3"}) items.push_back(readstat_add_variable(w, name, READSTAT_TYPE_DOUBLE, 0));
    readstat_variable_t* note = readstat_add_variable(w, "note", READSTAT_TYPE_STRING, 8);
    readstat_variable_set_label_set(items[1], labels);
    // Declared missing in the file itself, so the reader drops -99 without a missing code being
    // typed, and the import dialog has none to propose.
    readstat_variable_add_missing_double_value(items[1], -99);
    const int rows = 40;
    // Variables, label sets and missing values must be in place before this call, which begins the
    // file from them, and the number of rows is promised here.
    readstat_begin_writing_sav(w, &bytes, rows);
    for (int k = 0; k < rows; ++k) {
        readstat_begin_row(w);
        readstat_insert_string_value(w, id, ("p" + std::to_string(k + 1)).c_str());
        // a2 holds -99 where k % 9 is 4, that is in rows 4, 13, 22 and 31 counted from 0. The
        // import test looks for the blank cell in row 4. Elsewhere the codes run from 1 to 3.
        for (int j = 0; j < 3; ++j)
            readstat_insert_double_value(w, items[static_cast<std::size_t>(j)],
                                         j == 1 && k % 9 == 4 ? -99.0 : 1 + (k * (j + 1) + k / 5) % 3);
        readstat_insert_string_value(w, note, k % 2 ? "yes" : "no");
        readstat_end_row(w);
    }
    readstat_end_writing(w);
    readstat_writer_free(w);
    return bytes;
}

// An Excel workbook of two sheets, each a CSV table of plain fields: text
// cells as inline strings, numbers as numbers.
std::string twoSheetXlsx(const std::string& firstName, const std::string& first, const std::string& secondName,
                         const std::string& second) {
    const std::string main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Turns the lines of a CSV table into rows of cells. Nothing is escaped, so neither fields nor
    // sheet names may hold characters that are special in XML, and a quoted field with a comma
    // would be split.
    const auto sheetOf = [&](const std::string& csv) {
        std::string xml = "<worksheet " + main + "><sheetData>";
        // Skipping empty parts drops the piece after the last line break, which would otherwise
        // become an empty row.
        for (const QString& line : q(csv).split('\n', Qt::SkipEmptyParts)) {
            xml += "<row>";
            for (const QString& field : line.split(',')) {
                // toInt sets this flag, and it alone decides the cell's type: "-99" becomes a
                // number cell, "p1" an inline string. Its return value is not needed.
                bool number = false;
                field.toInt(&number);
                xml += number ? "<c><v>" + field.toStdString() + "</v></c>"
                              : "<c t=\"inlineStr\"><is><t>" + field.toStdString() + "</t></is></c>";
            }
            xml += "</row>";
        }
        return xml + "</sheetData></worksheet>";
    };
    // A minimal package: the workbook names the sheets in order, each r:id leads to a
    // relationship, and the relationship leads to the worksheet's part. A change to an identifier
    // or a part name has to be made in each place that uses it.
    return ZipOf({
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"xl/workbook.xml", "<workbook " + main + " xmlns:r=\"" + rel + "\"><sheets><sheet name=\"" + firstName +
                                "\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"" + secondName +
                                "\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheetOf(first)},
        {"xl/worksheets/sheet2.xml", sheetOf(second)},
    });
}

// The report of the command line on data with these options.
std::string cliReport(const TempDir& dir, const std::string& data, QStringList options) {
    // Gives the reference the window's reports are compared with. The report names its data file
    // by path, so both programs must be given the same file in the same folder.
    QProcess cli;
    cli.start(POLYCHORIC_CLI, QStringList{"--quiet"} + options + QStringList{q(dir / data), q(dir / "cli.txt")});
    // A failure or a run past two minutes comes back as text and not as a report, so the caller's
    // comparison fails and shows what the program wrote to standard error.
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return "failed: " + cli.readAllStandardError().toStdString();
    return readFile(dir / "cli.txt");
}

// Runs the main window on data with the import dialog's choice (changed by
// edit first); the report.
std::string desktopReport(const TempDir& dir, const std::string& data,
                          const std::function<void(ImportDialog&)>& edit = {}) {
    // Drives one whole run in the order a person would: open the file, confirm the import, choose
    // the report. buttonGo_Click returns only when the run has ended, so the report can be read
    // straight after it.
    ScriptedDialogs dialogs;
    dialogs.opens.push_back(q(dir / data));
    // A real dialog makes the proposals, and its choice is queued for the scripted one. It is
    // never shown; edit changes it through its own widgets, so that the dialog's handlers run too.
    ImportDialog dialog(q(dir / data));
    if (edit) edit(dialog);
    dialogs.imports.push_back(dialog.Choice());
    dialogs.saves.push_back(q(dir / "report.txt"));
    MyForm form(dialogs);
    form.show();
    form.buttonGo_Click();
    // Anything other than the saved message, such as a refused file, is returned as text so that
    // the failed comparison shows it.
    if (!dialogs.messages.value(0).startsWith(q(dir / "report.txt") + " was saved."))
        return "failed: " + dialogs.messages.join("|").toStdString();
    return readFile(dir / "report.txt");
}

// Runs f once, as soon as the run's window is shown (from the GUI thread's event loop).
class WhenRunning : public QObject {
public:
    // A filter on the application sees the events of every object in the GUI thread, so the run
    // window is noticed although the test has no pointer to it before the run. Create this object
    // before clicking Go and keep it alive until the run ends.
    explicit WhenRunning(std::function<void()> f) : f_(std::move(f)) { qApp->installEventFilter(this); }
    ~WhenRunning() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        // The exchange empties f_, so a second show event does nothing. The call is queued and not
        // made here, so f starts after the show event has been handled, and it is dropped if this
        // object is destroyed first.
        if (f_ && e->type() == QEvent::Show && o->objectName() == "runWindow")
            QMetaObject::invokeMethod(this, [f = std::exchange(f_, nullptr)] { f(); }, Qt::QueuedConnection);
        // False lets the event go on to its window; true would swallow it.
        return false;
    }

private:
    // Empty once f has been handed to the event loop.
    std::function<void()> f_;
};

// A folder whose data.txt holds `data`, and dialogs that choose it to open
// and `report` in the same folder to save (none: the save chooser is cancelled).
struct Scripted {
    // The tests unpack this struct with auto& [dir, dialogs], which binds members in the order of
    // declaration. Adding a member or changing the order breaks those lines.
    TempDir dir;
    ScriptedDialogs dialogs;
    Scripted(const std::string& data, const std::optional<std::string>& report) {
        writeFile(dir / "data.txt", data);
        dialogs.opens.push_back(q(dir / "data.txt"));
        if (report) dialogs.saves.push_back(q(dir / *report));
    }
};

}  // namespace

// QTest runs each private slot as one test, in the order of declaration. The tests build their own
// forms and folders, but remembered choices and run settings are stored outside them, so a test
// that saves settings has to put the defaults back for those that follow.
class MyFormTest : public QObject {
    Q_OBJECT

private slots:
    void layout() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        QCOMPARE(form.windowTitle(), QString("MyForm"));
        // Alt+G and Alt+C; the buttons read "Go" and "Close".
        QCOMPARE(form.buttonGo->text(), QString("&Go"));
        QCOMPARE(form.buttonClose->text(), QString("&Close"));
        // The focus chain is the order in which Tab moves, so this fixes the keyboard order apart
        // from the positions on the screen.
        QCOMPARE(form.buttonGo->nextInFocusChain(), form.buttonClose);
        QVERIFY(form.buttonGo->x() < form.buttonClose->x());
        QCOMPARE(form.openFileDialog1.Title, QString("入力データファイル名？"));
        // QtFilter turns the chooser's filter, labels and patterns separated by "|", into Qt's
        // form, entries separated by ";;" with the patterns in brackets.
        QCOMPARE(QtFilter(form.openFileDialog1.Filter),
                 QString("Text File (*.txt);;Data files (*.txt *.csv *.tsv *.dat *.sav *.zsav *.por *.dta *.sas7bdat "
                         "*.xpt *.xlsx *.ods);;SPSS, Stata and SAS files (*.sav *.zsav *.por *.dta *.sas7bdat *.xpt);;"
                         "Workbooks (*.xlsx *.ods);;All files (*)"));
        QCOMPARE(form.saveFileDialog1.Title, QString("出力ファイル名"));
        QCOMPARE(QtFilter(form.saveFileDialog1.Filter), QString("TextFile (*.txt);;All files (*)"));
        // Options… below Go and Close, after them in the tab order.
        QCOMPARE(form.buttonClose->nextInFocusChain(), form.buttonOptions);
        QVERIFY(form.buttonOptions->y() > form.buttonClose->y() + form.buttonClose->height());
        QCOMPARE(QtFilter("Data (*.dat)|*.dat|All|*.*"), QString("Data (*.dat);;All (*.*)"));

        DispMessage window;
        QCOMPARE(window.windowTitle(), QString("DispMessage"));
        // The exact size and position in pixels are part of what is tested, so a change of layout
        // or font shows up here.
        QCOMPARE(window.size(), QSize(438, 135));
        QCOMPARE(window.label1->pos(), QPoint(41, 33));
        QCOMPARE(window.label1->text(), QString("label1"));
        QCOMPARE(window.label1->font().family(), QString("MS UI Gothic"));
        QCOMPARE(window.label1->font().pointSize(), 12);
    }

    // ShowMessage joins the header and the message with ": " and replaces the previous message,
    // not the header. A header counts only when it is set after the window has been shown.
    void headerSetBeforeTheFirstShowIsLost() {
        DispMessage window;
        window.SetMsg("early");
        window.show();
        window.SetMsg("For Var-0 and Var-1\nMain MCMC-2");
        window.ShowMessage("do_mcmc started.");
        QCOMPARE(window.label1->text(), QString("For Var-0 and Var-1\nMain MCMC-2: do_mcmc started."));
        window.ShowMessage("\n600/3000");
        QCOMPARE(window.label1->text(), QString("For Var-0 and Var-1\nMain MCMC-2: \n600/3000"));
        // The decisive case: with the header lost, the label holds the bare message "x" and not
        // "lost: x".
        DispMessage unshownThenShown;
        unshownThenShown.SetMsg("lost");
        unshownThenShown.show();
        unshownThenShown.ShowMessage("x");
        QCOMPARE(unshownThenShown.label1->text(), QString("x"));
    }

    void aChainsWindowAppearsOnlyAfterHalfASecondAndAtMostFourAtOnce() {
        // Quicker than the program's policy, with the same rules.
        WindowProgress progress(WindowProgress::Policy{std::chrono::milliseconds(150), 4, std::chrono::milliseconds(10)});
        QStringList texts;
        // When the first window appeared, against a time before any chain started.
        const auto start = std::chrono::steady_clock::now();
        // The start is taken before a chain exists, so the measured time can only be longer than
        // the true delay. A loaded machine makes it longer still and cannot fail the check.
        std::optional<std::chrono::steady_clock::time_point> firstShown;
        // Collects each window's text at every change, since a window that came and went between
        // two checks would otherwise leave no trace. The check on the quick chain at the end
        // relies on this.
        connect(&progress, &WindowProgress::WindowsChanged, [&] {
            if (!firstShown && !progress.Windows().empty()) firstShown = std::chrono::steady_clock::now();
            for (const auto& [id, w] : progress.Windows()) texts << w->label1->text();
        });
        // Holds the slow chains open. It is atomic because the chains' threads read it while the
        // test's thread sets it.
        std::atomic<bool> release{false};
        std::vector<std::thread> chains;
        // Six slow chains (they wait), then a quick one that ends at once.
        for (int c = 0; c < 6; ++c)
            chains.emplace_back([&, c] {
                // The chain lasts as long as this object, which is destroyed when the thread's
                // function returns. Waiting on release below therefore keeps the chain, and any
                // window it has, in being.
                auto display = progress.Create();
                display->Started({0, 1, false, c, 0, 0}, "For Var-0 and Var-1\nMain MCMC-" + std::to_string(c), 3000);
                display->Advanced(0, 3000);
                display->Advanced(200, 3000);
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        // Joined at once, so this chain has ended before the event loop runs again, and no window
        // should ever be made for it.
        std::thread([&] {
            auto display = progress.Create();
            display->Started({2, 3, true, 0, -1, 1}, "For Var-2 and Var-3\nAdaptive stage...chk_adap = -1\ncnt_adap = 1", 2000);
        }).join();
        // The QTRY form runs the event loop while it waits, which the windows need in order to
        // appear. Six chains are waiting but only four windows may come.
        QTRY_COMPARE(progress.Windows().size(), std::size_t{4});
        QVERIFY(firstShown && *firstShown - start >= std::chrono::milliseconds(150));  // half a second (here 150 ms)
        // Gives a fifth window time to appear; without the wait the next comparison would only
        // repeat the one before.
        QTest::qWait(60);
        QCOMPARE(progress.Windows().size(), std::size_t{4});
        // Must come before the joins, because the slow chains do not return until it is set.
        release = true;
        for (auto& t : chains) t.join();
        QTRY_VERIFY(progress.Windows().empty());
        // The highest number reached, which also catches a fifth window that was open only for a
        // moment.
        QCOMPARE(progress.MostAtOnce(), std::size_t{4});
        // The window shows its chain's latest message after the header; the quick chain never had one.
        QVERIFY(!texts.filter(QRegularExpression("^For Var-0 and Var-1\nMain MCMC-[0-5]: \n200/3000$")).isEmpty());
        for (const QString& t : texts) QVERIFY2(!t.startsWith("For Var-2"), qPrintable(t));
    }

    void aWindowShowsTheFirstMessageUntilTheFirstCount() {
        // With no delay, and with Refresh called by hand, the test does not depend on timing: each
        // comparison sees the state just set.
        WindowProgress progress(WindowProgress::Policy{std::chrono::milliseconds(0), 4, std::chrono::milliseconds(10)});
        auto display = progress.Create();
        display->Started({2, 5, true, 0, -1, 1}, "For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1", 2000);
        progress.Refresh();
        QCOMPARE(progress.Windows().size(), std::size_t{1});
        // A plain pointer to a window that progress owns. It is used only up to the Refresh that
        // follows display.reset(), after which the list of windows is empty.
        DispMessage* w = progress.Windows().begin()->second;
        QCOMPARE(w->label1->text(), QString("For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1: do_mcmc started."));
        display->Advanced(0, 2000);
        progress.Refresh();
        QCOMPARE(w->label1->text(), QString("For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1: \n0/2000"));
        // Two counts arrive before the next Refresh, and only the later one is shown: the windows
        // take the latest state and do not queue messages.
        display->Advanced(200, 2000);
        display->Advanced(400, 2000);
        progress.Refresh();
        QCOMPARE(w->label1->text(), QString("For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1: \n400/2000"));
        display.reset();
        progress.Refresh();
        QVERIFY(progress.Windows().empty());
    }

    void aFreeSpotMeetsNoWindowWhereTheScreenHasRoom() {
        // A main window in the middle of the screen, the run window beside it.
        const QRect screen(0, 0, 1920, 1080);
        // Both buttons lie inside the first taken rectangle, the main window. Their own list
        // matters only when no spot clear of the windows is left.
        const std::vector<QRect> buttons{QRect(840, 500, 60, 25), QRect(960, 500, 70, 25)};
        std::vector<QRect> taken{QRect(810, 400, 300, 290), QRect(1116, 400, 420, 200)};
        const QSize frame(450, 165);
        // Each spot found is added to taken, so the later windows must keep clear of the earlier
        // ones as well as of the main and run windows.
        for (int k = 0; k < 4; ++k) {
            const auto spot = FreeSpot(screen, frame, taken, buttons, {1116, 400});
            QVERIFY(spot);
            const QRect r(*spot, frame);
            QVERIFY(screen.contains(r));
            for (const QRect& t : taken) QVERIFY(!r.intersects(t));
            taken.push_back(r);
        }
        // No room left beside the main window: over it, but clear of its buttons.
        const QSize big(1200, 500);
        // Beside the main window there are at most 810 pixels of width and 400 of height, too
        // little for 1200 by 500. The buttons cover the rows 500 to 524, so the window still fits
        // above them (rows 0 to 499) or below them (from row 525).
        const auto spot = FreeSpot(screen, big, taken, buttons, {1116, 400});
        QVERIFY(spot);
        const QRect r(*spot, big);
        QVERIFY(screen.contains(r));
        for (const QRect& b : buttons) QVERIFY(!r.intersects(b));
        // At 1900 by 1000 the window can move only 20 pixels across and 80 down, so it covers the
        // buttons wherever it stands, and no spot is returned.
        QVERIFY(!FreeSpot(screen, QSize(1900, 1000), taken, buttons, {1116, 400}));
    }

    // A window not yet shown is placed at the size its layout asks for (not
    // Qt's default 640 by 480), and never larger than the screen.
    void aWindowIsPlacedAtItsOwnSize() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        form.show();
        // The window's place on the screen, which PlaceBeside works from, is settled only once the
        // window system has shown it.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        RunObserver observer;
        RunWindow run(observer, &form);
        PlaceBeside(&run, &form);
        QCOMPARE(run.size(), run.sizeHint().expandedTo(run.minimumSizeHint()));
        // Well under the 480 of Qt's default, so the default height cannot pass unnoticed.
        QVERIFY(run.height() < 300);
        // No such file exists, so the dialog has to be built and placed even with nothing to
        // preview.
        ImportDialog import(q((TempDir().path() / "none.csv").string()));
        PlaceBeside(&import, &form);
        QVERIFY(form.screen()->availableGeometry().contains(import.frameGeometry()));
        // The run window is the main window's own: its modality never blocks it.
        QCOMPARE(run.parentWidget(), &form);
        QVERIFY(run.isWindow());
    }

    void theRunWindowCountsPairsInTheSingularToo() {
        // The noun follows the total and not the number done: one of three is still "1 of 3
        // pairs".
        for (const auto& [total, done, shown] :
             std::vector<std::tuple<int, int, QString>>{{1, 0, "0 of 1 pair"}, {1, 1, "1 of 1 pair"}, {3, 1, "1 of 3 pairs"}}) {
            RunObserver observer;
            observer.OnAnalysisStart({"a", "b", "c"}, total);
            for (int k = 1; k <= done; ++k) observer.OnPairDone(k, total);
            RunWindow run(observer);
            // The window reads the observer when it is refreshed, so the calls made before it was
            // created count too.
            run.Refresh();
            QCOMPARE(run.progress->text(), shown);
        }
    }

    void cancellingTheOpenChooserLeavesTheWindowReady() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        form.show();
        // Nothing is queued in opens, so this chooser is cancelled. The form must then stay open,
        // ready and silent, since cancelling is not an error.
        form.buttonGo_Click();
        QVERIFY(form.buttonGo->isEnabled());
        QVERIFY(form.isVisible());
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(dialogs.titles.value(0), QString("入力データファイル名？"));
    }

    void cancellingTheSaveChooserClosesTheDataFile() {
        Scripted run(smallData(), std::nullopt);
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QVERIFY(form.buttonGo->isEnabled());
        // The data file was already open when the report chooser came up, so cancelling there has
        // to close it again.
        QVERIFY(!form.fin().IsOpen());
        QCOMPARE(dialogs.titles.value(2), QString("出力ファイル名"));
        // Only data.txt is in the folder: neither a report nor a temporary file was left behind.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    // A refused report path sends the person back to the chooser, which starts
    // where the refused one was; the second choice runs. Cancelling it leaves Go available.
    void aRefusedReportPathIsChosenAgain() {
        TempDir dir;
        const std::string bytes = smallData();
        writeFile(dir / "data.txt", bytes);
        const struct {
            const char* name;
            QString refused;
            const char* says;
        } cases[] = {
            {"the data file", q(dir / "data.txt"), "is the data file itself"},
            {"a folder that does not exist", q((dir.path() / "gone" / "report.txt").string()), "gone"},
        };
        for (const auto& c : cases) {
            for (const bool second : {true, false}) {
                // The previous round may have written the report, which would spoil the check
                // below that no file exists.
                std::filesystem::remove(dir / "report.txt");
                ScriptedDialogs dialogs;
                dialogs.opens.push_back(q(dir / "data.txt"));
                dialogs.saves.push_back(c.refused);
                // Without this entry the queue is empty at the second chooser, which counts as
                // cancelling it.
                if (second) dialogs.saves.push_back(q(dir / "report.txt"));
                MyForm form(dialogs);
                form.show();
                form.buttonGo_Click();
                QVERIFY2(dialogs.messages.value(0).contains(c.says), qPrintable(dialogs.messages.join("|")));
                QVERIFY(dialogs.tones.at(0) == Tone::Warning);
                // The chooser again, at the refused name.
                QCOMPARE(dialogs.titles.size(), 6);
                QCOMPARE(dialogs.titles.value(4), QString("出力ファイル名"));
                QCOMPARE(dialogs.directories.value(1), QFileInfo(c.refused).absolutePath());
                // In the first case the refused path is the data file, so this shows that it was
                // refused before anything was written to it.
                QCOMPARE(readFile(dir / "data.txt"), bytes);
                if (second) {
                    QVERIFY2(dialogs.messages.value(1).startsWith(q(dir / "report.txt") + " was saved."), c.name);
                    QVERIFY(!form.isVisible());
                } else {
                    QCOMPARE(dialogs.messages.size(), 1);
                    QVERIFY(form.buttonGo->isEnabled());
                    QVERIFY(form.buttonOptions->isEnabled());
                    QVERIFY(!form.fin().IsOpen());
                    QVERIFY(!std::filesystem::exists(dir / "report.txt"));
                }
            }
        }
    }

    void aMalformedFileIsExplained() {
        // The second line should hold the number of variables, and "abc" is no number. The reader
        // fails before a report is asked for, so no save path is needed.
        Scripted run("/\r\nabc\r\n", std::nullopt);
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].startsWith(q(dir / "data.txt") + ": line 2: "),  // the reader's message
                 qPrintable(dialogs.messages[0]));
        QVERIFY(form.buttonGo->isEnabled());
        QVERIFY(!form.fin().IsOpen());
    }

    void faultyCodesEndWithTheDataErrorMessage() {
        // One variable with 2 categories. The ninth line, "2 3", is the second case and gives code
        // 3, outside the categories.
        Scripted run("/\r\n1\r\n/\r\n2\r\n/\r\nl a\r\n/\r\n1 1\r\n2 3\r\n/\r\n", "report.txt");
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages, QStringList{"Input Data Error\n" + q(dir / "report.txt") + " was saved."});
        // The details say where, in the program's words.
        QVERIFY2(dialogs.details.value(0).contains("line 9: case 2: variable a (1st) has code 3, outside its categories 1 to 2"),
                 qPrintable(dialogs.details.value(0)));
        // The reader's hints name command-line options, which mean nothing in a window, so none
        // may reach the person.
        QVERIFY2(!dialogs.details.value(0).contains("--"), qPrintable(dialogs.details.value(0)));
        QVERIFY(dialogs.tones.at(0) == Tone::Warning);
        // Unlike a malformed file, a faulty code still produces a report: it holds the data error
        // and the row at fault, and the form closes as after any finished run.
        QCOMPARE(readFile(dir / "report.txt"),
                 crlf({"Input Data File = " + dir / "data.txt", "", "Data error.1", "             <2 3>"}));
        QVERIFY(!form.isVisible());
    }

    void aSuccessfulRunSaysSoAndShowsItsResults() {
        Scripted run(smallData(), "report.txt");
        auto& [dir, dialogs] = run;
        // Answers the saved message with a wish to see the results, which the form must pass on to
        // ShowResults exactly once.
        dialogs.showResults = true;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();

        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(q(dir / "report.txt")) +
                                    " was saved\\.\n(No warnings|1 warning|[0-9]+ warnings)\\.$")
                     .match(dialogs.messages[0]).hasMatch(),
                 qPrintable(dialogs.messages[0]));
        QVERIFY(!form.isVisible());
        QVERIFY(form.Running() == nullptr);
        // The progress windows go through the event loop, so they may still be open for a moment
        // after the run has ended.
        QTRY_VERIFY(form.Progress().Windows().empty());
        // The report chooser started in the data file's folder.
        QCOMPARE(dialogs.directories.value(0), q(dir.path().string()));

        QProcess cli;
        // The same data through the command line give the files that the window's report, copied
        // text and saved tables are compared with.
        cli.start(POLYCHORIC_CLI, {"--quiet", "--matrix", q(dir / "means.csv"), "--csv", q(dir / "pairs.csv"),
                                   q(dir / "data.txt"), q(dir / "cli.txt")});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(readFile(dir / "report.txt") == readFile(dir / "cli.txt"));

        QCOMPARE(dialogs.resultsShown, 1);
        const RunResults& r = *dialogs.results;
        QCOMPARE(r.pairs.size(), std::size_t{1});
        QCOMPARE(r.pairs[0].cases, 24);
        // The plain replacements turn the CSV into the copied text only because the names x and y
        // hold neither commas nor quotes.
        QCOMPARE(r.names, QStringList({"x", "y"}));
        // Copy gives the --matrix CSV's names and values, tab-separated (the names unquoted).
        QCOMPARE(MatrixText(r), q(readFile(dir / "means.csv")).replace(',', '\t').remove('"'));
        ResultsWindow window(r);
        QCOMPARE(window.CopyText(), MatrixText(r));
        // Save matrix as CSV and Save pairs as CSV write the --matrix and --csv files.
        QString error;
        QVERIFY(window.SaveMatrix(q(dir / "saved-matrix.csv"), error));
        QVERIFY(window.SavePairs(q(dir / "saved-pairs.csv"), error));
        QCOMPARE(readFile(dir / "saved-matrix.csv"), readFile(dir / "means.csv"));
        // Without a JSON or CSV output chosen the run skips the MLE search, and the pairs' CSV its columns.
        QCOMPARE(readFile(dir / "saved-pairs.csv"), WithoutCsvColumns(readFile(dir / "pairs.csv"), {"mle", "mle_se", "mle_at_boundary"}));
        QVERIFY(readFile(dir / "saved-pairs.csv").rfind("x,y,name_x,name_y,n,mean,sd,q1,median,q3,ci95_lower,ci95_upper,rhat,", 0) == 0);
        // The folder does not exist, so saving has to return false and fill in error, without a
        // message of its own.
        QVERIFY(!window.SaveMatrix(q((dir.path() / "gone" / "m.csv").string()), error));
        QVERIFY2(error.startsWith("Cannot write "), qPrintable(error));
        // The second tab holds the pairs. Copy follows the tab in front, so the text is now a
        // heading and one pair, two lines in all.
        window.tabs->setCurrentIndex(1);
        QCOMPARE(window.CopyText().count('\n'), 2);
        QVERIFY(window.CopyText().startsWith("Variable 1\tVariable 2\tCases\tMean"));
    }

    // The saved message lists the first warnings (Show results has them all)
    // and says when the data held no pair at all.
    void theSavedMessageSaysWhatMatters() {
        // The message is built from the results alone, so its wording can be tested without a run.
        RunResults r;
        r.reportPath = "/d/report.txt";
        r.names = {"a", "b"};
        r.pairs.resize(1);
        QCOMPARE(SavedText(r), QString("/d/report.txt was saved.\nNo warnings."));
        r.warnings = {"pair a and b: R-hat 1.02"};
        QCOMPARE(SavedText(r), QString("/d/report.txt was saved.\n1 warning:\n- pair a and b: R-hat 1.02"));
        r.warnings = {"w1", "w2", "w3", "w4", "w5"};
        // Three warnings are listed at most: of five, w1 to w3 are shown and the other two only
        // counted.
        QCOMPARE(SavedText(r), QString("/d/report.txt was saved.\n5 warnings:\n- w1\n- w2\n- w3\n"
                                       "... and 2 more (Show results lists them all)."));

        // A valid file with one variable and four cases. The run still succeeds and writes its
        // report, but the message has to say why it holds no estimate.
        Scripted run("/\r\n1\r\n/\r\n2\r\n/\r\nid a\r\n/\r\n1 1\r\n2 2\r\n3 1\r\n4 2\r\n/\r\n", "report.txt");
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages, QStringList{q(dir / "report.txt") +
                                               " was saved.\nThe data have only one variable, so there is no pair to estimate."});
        // The report chooser proposed a name after the data file's.
        QCOMPARE(dialogs.proposed.value(0), QString("data-report.txt"));
    }

    // The report chooser starts where the last report went, while that folder exists.
    void theReportChooserStartsInTheLastReportsFolder() {
        TempDir other;
        // Stores the folder as if an earlier run had put its report there. The file itself need
        // not exist; the folder does.
        RememberChoice("report", q(other / "old.txt"), QString());
        Scripted run(smallData(), std::nullopt);
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.directories.value(0), q(other.path().string()));
        // The remembered folder is now one that does not exist, so the chooser must fall back to
        // the data file's folder.
        RememberChoice("report", q((other.path() / "gone" / "old.txt").string()), QString());
        // The one queued file was used by the first click, so this click is cancelled at the open
        // chooser and adds nothing to directories. The entry at index 1 therefore comes from the
        // third click.
        form.buttonGo_Click();
        dialogs.opens.push_back(q(dir / "data.txt"));
        form.buttonGo_Click();
        QCOMPARE(dialogs.directories.value(1), q(dir.path().string()));
    }

    void progressWindowsDoNotTakeTheFocus() {
        DispMessage window;
        // A progress window that took the focus when it appeared would draw away the keys typed
        // elsewhere.
        QVERIFY(window.testAttribute(Qt::WA_ShowWithoutActivating));
    }

    // Close during a run asks; No goes on, Yes stops it: no report, the earlier file kept.
    void closeDuringARunAsksAndYesStopsIt() {
        Scripted run(manyPairs(), "report.txt");
        auto& [dir, dialogs] = run;
        writeFile(dir / "report.txt", "an earlier report");
        // The first question gets No and the second Yes, so the order of the two attempts to close
        // below matters.
        dialogs.answers = {false, true};
        MyForm form(dialogs);
        form.show();
        // The callback runs from the run's own event loop, while buttonGo_Click is still at work
        // below. It needs the long data set, because the run has to be going on when the keys
        // arrive.
        WhenRunning closing([&] {
            QTest::keyClick(&form, Qt::Key_Escape);  // asks: No
            QVERIFY(form.isVisible());
            // Queued, so that the second attempt comes after this callback has returned and not
            // from within it.
            QMetaObject::invokeMethod(&form, "close", Qt::QueuedConnection);  // asks again: Yes
        });
        form.buttonGo_Click();
        QVERIFY2(dialogs.asked == 2, qPrintable(dialogs.messages.join("|")));
        QCOMPARE(dialogs.questions.value(0), QString("Stop the run? No report will be written."));
        QCOMPARE(dialogs.messages, QStringList{"The run was stopped.\nNo report was written; the earlier file " +
                                               q(dir / "report.txt") + " is kept."});
        QVERIFY(!form.isVisible());
        QCOMPARE(readFile(dir / "report.txt"), std::string("an earlier report"));
        // The data file and the earlier report only: the stopped run has left no partly written
        // file.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }

    void stopInTheRunWindowAsksToo() {
        Scripted run(manyPairs(), "report.txt");
        auto& [dir, dialogs] = run;
        dialogs.answers = {true};
        MyForm form(dialogs);
        form.show();
        // Running() gives the run's window only while a run is on, so it is asked for inside the
        // callback and not before Go.
        WhenRunning stopping([&] { form.Running()->stop->click(); });
        form.buttonGo_Click();
        QCOMPARE(dialogs.asked, 1);
        QCOMPARE(dialogs.messages, QStringList{"The run was stopped.\nNo report was written."});
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    void escapeNeverHidesTheIdleWindow() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        form.show();
        // With no run going on, Escape must neither close the form nor ask anything, whereas
        // during a run it asks whether to stop.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        QCOMPARE(dialogs.asked, 0);
        form.buttonClose->click();  // idle, Close ends it as always
        QVERIFY(!form.isVisible());
    }

    void theImportDialogProposesTheIdentifierAndTheMissingCode() {
        TempDir dir;
        writeFile(dir / "items.csv", surveyCsv());
        ImportDialog dialog(q(dir / "items.csv"));
        QCOMPARE(dialog.idColumn->currentText(), QString("id"));
        QCOMPARE(dialog.missing->text(), QString("-99"));
        // The preview shows the identifier with the four items, but the list of categories holds
        // the items alone, hence 5 columns here and 4 rows there.
        QCOMPARE(dialog.preview->columnCount(), 5);
        QCOMPARE(dialog.preview->item(0, 0)->text(), QString("p1"));
        QVERIFY(dialog.detected->text().contains("UTF-8") || dialog.detected->text().contains("ASCII"));
        QCOMPARE(dialog.categories->rowCount(), 4);
        QCOMPARE(dialog.categories->item(0, 1)->text(), QString("1 2 3 4"));
        const polychoric::InputOptions choice = dialog.Choice();
        QCOMPARE(choice.idColumn, std::string("id"));
        QCOMPARE(choice.missingCodes, std::vector<std::int32_t>{-99});
        // Without the missing code -99 is a category of its own.
        dialog.missing->setText("");
        QCOMPARE(dialog.categories->item(0, 1)->text(), QString("-99 1 2 3 4"));
        // One part that is not a whole number makes the whole entry invalid, and OK is barred so
        // that no half-read list is accepted.
        dialog.missing->setText("-99, x");
        QVERIFY(!dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    }

    // Tab leaves the grid and the column list; Space checks or unchecks the
    // current row's column from either cell; the notes speak of the dialog.
    void theImportDialogWorksFromTheKeyboard() {
        TempDir dir;
        writeFile(dir / "items.csv", surveyCsv());
        ImportDialog dialog(q(dir / "items.csv"));
        QVERIFY(!dialog.preview->tabKeyNavigation());
        QVERIFY(!dialog.categories->tabKeyNavigation());
        // The check box is in column 0, but the current cell is set in column 1 on purpose: Space
        // has to work from there too. Row 1 is q2.
        dialog.categories->setCurrentCell(1, 1);
        QTest::keyClick(dialog.categories, Qt::Key_Space);
        QCOMPARE(dialog.categories->item(1, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(dialog.Choice().drop, std::vector<std::string>{"q2"});
        QTest::keyClick(dialog.categories, Qt::Key_Space);
        QVERIFY(dialog.Choice().drop.empty());
        // A screen reader announces these names; a failure reports the object's name to show which
        // widget lacks one.
        for (QWidget* w : std::initializer_list<QWidget*>{dialog.encoding, dialog.idColumn, dialog.missing, dialog.preview,
                                                          dialog.categories})
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        // Without the missing code the reader's note on -99 says what to do here.
        dialog.missing->setText("");
        // The reader's hint names an option of the command line, which here has to become
        // something the dialog offers.
        QVERIFY2(dialog.notes->text().contains("enter -99 as a missing code"), qPrintable(dialog.notes->text()));
        QVERIFY2(!dialog.notes->text().contains("--"), qPrintable(dialog.notes->text()));
    }

    void theReadersWordsBecomeTheProgramsOwn() {
        // Each case gives the reader's message and its wording in the two places. In the import
        // dialog a hint becomes an action at hand; elsewhere it points to that dialog or is left
        // out. Only the hint may change, never the statement before it.
        const struct {
            const char* said;
            const char* inDialog;
            const char* elsewhere;
        } cases[] = {
            {"d.csv: read as Shift-JIS (no byte-order mark; --encoding utf-8, cp932, latin1, cp1252 or utf-16 says which)",
             "d.csv: read as Shift-JIS (no byte-order mark; choose the encoding above if it is another)",
             "d.csv: read as Shift-JIS (no byte-order mark)"},
            {"d.csv: code -99 stands apart from the other codes of variable q1 (3 cases); if it means a missing answer, "
             "--missing -99 says so",
             "d.csv: code -99 stands apart from the other codes of variable q1 (3 cases); if it means a missing answer, "
             "enter -99 as a missing code",
             "d.csv: code -99 stands apart from the other codes of variable q1 (3 cases); if it means a missing answer, "
             "enter -99 as a missing code in the import dialog"},
            {"d.csv: variable age has 60 distinct codes; it may be continuous rather than ordinal (--drop age leaves it out)",
             "d.csv: variable age has 60 distinct codes; it may be continuous rather than ordinal (uncheck age to leave it out)",
             "d.csv: variable age has 60 distinct codes; it may be continuous rather than ordinal (the import dialog can "
             "leave it out)"},
            {"d.csv: variable M (3rd) holds text, not codes (--id names the identifier; --drop leaves a variable out)",
             "d.csv: variable M (3rd) holds text, not codes (choose it as the identifier column, or uncheck it to leave it "
             "out)",
             "d.csv: variable M (3rd) holds text, not codes (the import dialog can make it the identifier column or leave "
             "it out)"},
            {"d.txt: line 9: case 2: variable a (1st) has code 3, outside its categories 1 to 2 (if it means a missing "
             "answer, --missing 3 says so); the report lists the row",
             "d.txt: line 9: case 2: variable a (1st) has code 3, outside its categories 1 to 2 (if it means a missing "
             "answer, enter 3 as a missing code); the report lists the row",
             "d.txt: line 9: case 2: variable a (1st) has code 3, outside its categories 1 to 2; the report lists the row"},
            // An option not known here: its hint goes, the message stays.
            {"d.csv: something odd (--newoption says so)", "d.csv: something odd", "d.csv: something odd"},
            {"d.csv: something odd; --newoption mends it", "d.csv: something odd", "d.csv: something odd"},
        };
        for (const auto& c : cases) {
            QCOMPARE(InOwnWords(QString::fromUtf8(c.said), Where::ImportDialog), QString::fromUtf8(c.inDialog));
            QCOMPARE(InOwnWords(QString::fromUtf8(c.said), Where::Elsewhere), QString::fromUtf8(c.elsewhere));
        }
    }

    // A table with an identifier, -99 codes and a column of free text: the
    // dialog proposes leaving the text out, and the run reads only what is
    // chosen (the command line's report with --id, --missing and --drop).
    void aTextColumnLeftOutInTheDialogRuns() {
        TempDir dir;
        // The comment column mixes quoted text containing a comma with a bare M, so the reader
        // must handle quotes before it can judge the column. q1 also holds -99 in four cases.
        std::string csv = "id,q1,q2,comment,q3\n";
        for (int k = 0; k < 40; ++k)
            csv += "p" + std::to_string(k + 1) + "," + (k % 11 == 3 ? "-99" : std::to_string(1 + k % 3)) + "," +
                   std::to_string(1 + (k / 2) % 3) + "," + (k % 4 ? "\"fine, thanks\"" : "M") + "," +
                   std::to_string(1 + (k * 7) % 4) + "\n";
        writeFile(dir / "free.csv", csv);
        ImportDialog dialog(q(dir / "free.csv"));
        QCOMPARE(dialog.Choice().drop, std::vector<std::string>{"comment"});
        QVERIFY2(dialog.problem->text().isEmpty(), qPrintable(dialog.problem->text()));
        // The window works from the dialog's proposals alone, the command line from options
        // written out here, so equal reports mean that the proposals amount to exactly these
        // options.
        QCOMPARE(desktopReport(dir, "free.csv"),
                 cliReport(dir, "free.csv", {"--id", "id", "--missing", "-99", "--drop", "comment"}));
    }

    // "1.000" between semicolons may be a thousand: the run refuses it, so the
    // dialog proposes leaving its column out, and the rest runs as --drop does.
    void aColumnTheRunRefusesIsProposedToBeLeftOut() {
        TempDir dir;
        std::string csv = "id;q1;q2;weight\n";
        for (int k = 0; k < 30; ++k)
            csv += "p" + std::to_string(k + 1) + ";" + std::to_string(1 + k % 3) + ";" + std::to_string(1 + (k / 2) % 3) +
                   ";" + (k % 2 ? "1.000" : "2.000") + "\n";
        writeFile(dir / "semi.csv", csv);
        ImportDialog dialog(q(dir / "semi.csv"));
        QCOMPARE(dialog.Choice().drop, std::vector<std::string>{"weight"});
        QVERIFY2(dialog.proposals->text().contains("leave out weight"), qPrintable(dialog.proposals->text()));
        QVERIFY2(dialog.problem->text().isEmpty(), qPrintable(dialog.problem->text()));
        // Checked after all, the column gets the run's own message.
        dialog.categories->item(2, 0)->setCheckState(Qt::Checked);
        // The message quotes the first offending field: case 1 has k = 0, which is even and so
        // gives "2.000". Row 2 of the list is weight, after q1 and q2.
        QVERIFY2(dialog.problem->text().contains("'2.000' is not a whole number"), qPrintable(dialog.problem->text()));
        dialog.categories->item(2, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(desktopReport(dir, "semi.csv"), cliReport(dir, "semi.csv", {"--id", "id", "--drop", "weight"}));
    }

    // The proposals themselves are tested in tests/app/input/Proposals_test.cpp.
    // The codes typed in: split as the dialog always split them, by the
    // regular expression [,;\s]+ (the reference here), each a whole number.
    void missingCodesAsTyped() {
        QCOMPARE(ParseCodes("-99, 9 99"), std::optional(std::vector<std::int32_t>{-99, 9, 99}));
        QCOMPARE(ParseCodes(""), std::optional(std::vector<std::int32_t>{}));
        QVERIFY(!ParseCodes("9.5"));
        // A slow but plain reference that refuses the whole text when one part is no 32-bit
        // number, as ParseCodes is expected to do.
        const auto bySplit = [](const QString& text) -> std::optional<std::vector<std::int32_t>> {
            std::vector<std::int32_t> out;
            for (const QString& part : text.split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts)) {
                std::int32_t v;
                if (!polychoric::ParseInt32(part.toStdString(), v)) return std::nullopt;
                out.push_back(v);
            }
            return out;
        };
        // The texts cover control characters and spaces beyond ASCII, empty parts, signs and a
        // number too large for 32 bits. The literals are broken after the byte escapes because a
        // hexadecimal escape takes in every hex digit that follows, so "99" would become part of
        // it.
        for (const char* text : {"9\v99", "9\f99", "9\r\n99", " ;;,9 ", "\t-9;;+99,", "1,,2", "99999999999", "9\xc2\xa0" "99",
                                 "9\xe2\x80\x83" "99", "9\xe3\x80\x80" "99", "9\xc2\x85" "99", "-99, x"})
            QCOMPARE(ParseCodes(QString::fromUtf8(text)), bySplit(QString::fromUtf8(text)));
    }

    // A table as R's write.table writes it, row names without a header field:
    // the dialog shows and lists it as the reader reads it.
    void rowNamesWithoutAHeaderField() {
        TempDir dir;
        // Three names in the header but four fields in each row: the first field has no name of
        // its own and is taken as the row name.
        std::string csv = "q1,q2,q3\n";
        for (int k = 0; k < 30; ++k)
            csv += "r" + std::to_string(k + 1) + "," + std::to_string(1 + k % 3) + "," + std::to_string(1 + (k / 2) % 3) +
                   "," + std::to_string(1 + (k / 3) % 2) + "\n";
        writeFile(dir / "rows.csv", csv);
        ImportDialog dialog(q(dir / "rows.csv"));
        QCOMPARE(dialog.preview->columnCount(), 4);
        QCOMPARE(dialog.idColumn->currentText(), QString("(unnamed: row names)"));
        QCOMPARE(dialog.categories->rowCount(), 3);
        QCOMPARE(dialog.categories->item(0, 0)->text(), QString("q1"));
        QVERIFY2(dialog.problem->text().isEmpty(), qPrintable(dialog.problem->text()));
        // Without the identifier the row names are still left out, as the reader leaves them out.
        dialog.idColumn->setCurrentIndex(0);
        QCOMPARE(dialog.categories->rowCount(), 3);
        // The command line gets no options, so it must find the row names by itself, and the
        // report must match the one made with the dialog's proposal.
        QCOMPARE(desktopReport(dir, "rows.csv"), cliReport(dir, "rows.csv", {}));
    }

    // A table through the import dialog's own choice gives the command line's report with --id and --missing.
    void aTableRunsWithTheImportChoices() {
        TempDir dir;
        writeFile(dir / "items.csv", surveyCsv());
        ScriptedDialogs dialogs;
        dialogs.opens.push_back(q(dir / "items.csv"));
        // The dialog is a temporary, and its choice is taken unchanged, so this run tests the
        // proposals just as a person accepting them would.
        dialogs.imports.push_back(ImportDialog(q(dir / "items.csv")).Choice());
        dialogs.saves.push_back(q(dir / "report.txt"));
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QVERIFY2(dialogs.messages.value(0).startsWith(q(dir / "report.txt") + " was saved."),
                 qPrintable(dialogs.messages.value(0)));
        QProcess cli;
        cli.start(POLYCHORIC_CLI, {"--quiet", "--id", "id", "--missing", "-99", q(dir / "items.csv"), q(dir / "cli.txt")});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(readFile(dir / "report.txt") == readFile(dir / "cli.txt"));
    }

    // A .sav through the import dialog: the identifier, the text column left
    // out, the value labels beside the codes; the command line's report.
    void aStatisticsFileRunsWithTheImportChoices() {
        TempDir dir;
        writeFile(dir / "survey.sav", surveySav());
        QVERIFY(NeedsImport(q(dir / "survey.sav")));
        ImportDialog dialog(q(dir / "survey.sav"));
        QVERIFY2(dialog.problem->text().isEmpty(), qPrintable(dialog.problem->text()));
        // The choice of encoding is for text files and is switched off for this one.
        QVERIFY(!dialog.encoding->isEnabled());
        QCOMPARE(dialog.idColumn->currentText(), QString("id"));
        QCOMPARE(dialog.missing->text(), QString());  // -99 is declared missing already
        QCOMPARE(dialog.preview->columnCount(), 5);
        QCOMPARE(dialog.preview->item(0, 0)->text(), QString("p1"));
        QCOMPARE(dialog.preview->item(0, 2)->toolTip(), QString("1 = disagree"));
        QCOMPARE(dialog.preview->item(4, 2)->text(), QString());  // the declared -99
        // The items a1 to a3 and then note, so row 3 is the text column, which is listed but
        // unchecked.
        QCOMPARE(dialog.categories->rowCount(), 4);
        QCOMPARE(dialog.categories->item(1, 0)->text(), QString("a2"));
        // The code 2 has no label in the file and stands alone; -99 is absent because it is
        // declared missing.
        QCOMPARE(dialog.categories->item(1, 1)->text(), QString("1 = disagree, 2, 3 = agree"));
        QCOMPARE(dialog.categories->item(0, 1)->text(), QString("1 2 3"));
        QCOMPARE(dialog.categories->item(3, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(dialog.categories->item(3, 1)->text(), QString("(left out)"));
        const polychoric::InputOptions choice = dialog.Choice();
        QCOMPARE(choice.idColumn, std::string("id"));
        QCOMPARE(choice.drop, std::vector<std::string>{"note"});
        QVERIFY(choice.missingCodes.empty());
        const std::string desktop = desktopReport(dir, "survey.sav");
        QCOMPARE(desktop, cliReport(dir, "survey.sav", {"--id", "id", "--drop", "note"}));
        // Checked again, the text column stops the run with the reader's message.
        dialog.categories->item(3, 0)->setCheckState(Qt::Checked);
        // The person may overrule the proposal, but the dialog then has to name the column that
        // cannot be analysed.
        QVERIFY2(dialog.problem->text().contains("note"), qPrintable(dialog.problem->text()));
    }

    // A workbook of two sheets: the sheet chosen is previewed, proposed for and
    // read (the command line's report with --sheet).
    void aWorkbooksSheetIsChosenInTheImportDialog() {
        TempDir dir;
        // A sheet that differs from the survey in its names, its number of columns and its size,
        // so that a value left over from the wrong sheet is noticed.
        std::string other = "who,x1,x2\n";
        for (int k = 0; k < 12; ++k) other += "w" + std::to_string(k) + "," + std::to_string(1 + k % 2) + "," + std::to_string(1 + k % 3) + "\n";
        writeFile(dir / "book.xlsx", twoSheetXlsx("other", other, "answers", surveyCsv()));
        ImportDialog dialog(q(dir / "book.xlsx"));
        QVERIFY2(dialog.problem->text().isEmpty(), qPrintable(dialog.problem->text()));
        QVERIFY(dialog.sheet && dialog.sheet->isEnabled());
        QCOMPARE(dialog.sheet->accessibleName(), QString("Sheet"));
        // Collects the letter after "&" in each label. Two labels with the same letter would share
        // one Alt key, so "s" may occur only once.
        QStringList mnemonics;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            const qsizetype amp = label->text().indexOf('&');
            if (amp >= 0 && amp + 1 < label->text().size()) mnemonics << label->text().mid(amp + 1, 1).toLower();
            if (label->buddy() == dialog.sheet) QCOMPARE(label->text(), QString("&Sheet:"));
        }
        QCOMPARE(mnemonics.count("s"), 1);
        QCOMPARE(dialog.sheet->count(), 2);
        QCOMPARE(dialog.sheet->currentText(), QString("other"));
        QCOMPARE(dialog.preview->horizontalHeaderItem(1)->text(), QString("x1"));
        QCOMPARE(dialog.idColumn->currentText(), QString("who"));
        // Choosing another sheet has to renew everything taken from the first: the preview, the
        // identifier, the missing code and the categories, which are checked in turn below.
        dialog.sheet->setCurrentIndex(1);
        QCOMPARE(dialog.preview->columnCount(), 5);
        QCOMPARE(dialog.preview->horizontalHeaderItem(1)->text(), QString("q1"));
        QCOMPARE(dialog.preview->item(0, 0)->text(), QString("p1"));
        QVERIFY2(dialog.detected->text().contains("'answers' (2 of 2)"), qPrintable(dialog.detected->text()));
        QCOMPARE(dialog.idColumn->currentText(), QString("id"));
        QCOMPARE(dialog.missing->text(), QString("-99"));
        QCOMPARE(dialog.categories->rowCount(), 4);
        QCOMPARE(dialog.categories->item(0, 1)->text(), QString("1 2 3 4"));
        QCOMPARE(dialog.Choice().sheet, std::string("answers"));
        // desktopReport builds a dialog of its own, which starts at the first sheet, so the choice
        // of the second has to be made again in it.
        const std::string desktop = desktopReport(dir, "book.xlsx", [](ImportDialog& d) { d.sheet->setCurrentIndex(1); });
        QCOMPARE(desktop, cliReport(dir, "book.xlsx", {"--sheet", "answers", "--id", "id", "--missing", "-99"}));
        // Not the first sheet's report.
        QVERIFY(desktop != cliReport(dir, "book.xlsx", {"--id", "who"}));
        // Other files have no sheet to choose.
        writeFile(dir / "items.csv", surveyCsv());
        // The member is null when the file has no sheets, so code that uses it must test it first.
        QVERIFY(!ImportDialog(q(dir / "items.csv")).sheet);
    }

    // A tab-delimited .txt with a header (no line begins with "/") is a table:
    // the import dialog first; a column left out as --drop leaves it.
    void aTabDelimitedTextFileRunsWithTheImportChoices() {
        TempDir dir;
        // The same survey with tabs for commas, which works because none of its fields holds a
        // comma. The expected proposals are therefore those of the CSV file.
        writeFile(dir / "items.txt", q(surveyCsv()).replace(',', '\t').toStdString());
        writeFile(dir / "marker.txt", smallData());
        QVERIFY(NeedsImport(q(dir / "items.txt")));
        QVERIFY(!NeedsImport(q(dir / "marker.txt")));
        QVERIFY(!NeedsImport(q(dir / "absent.txt")));  // the reader says what is wrong
        ImportDialog dialog(q(dir / "items.txt"));
        QCOMPARE(dialog.idColumn->currentText(), QString("id"));
        QCOMPARE(dialog.missing->text(), QString("-99"));
        QCOMPARE(dialog.preview->columnCount(), 5);
        QCOMPARE(dialog.categories->rowCount(), 4);
        QCOMPARE(dialog.categories->item(0, 1)->text(), QString("1 2 3 4"));
        QVERIFY2(dialog.notes->text().contains("tabs between fields"), qPrintable(dialog.notes->text()));
        QVERIFY(dialog.Choice().drop.empty());
        QCOMPARE(desktopReport(dir, "items.txt"), cliReport(dir, "items.txt", {"--id", "id", "--missing", "-99"}));
        // Used twice: on the dialog checked here and on the fresh one inside desktopReport. Row 2
        // is q3, since the identifier is not in the list.
        const auto leaveOutQ3 = [](ImportDialog& d) { d.categories->item(2, 0)->setCheckState(Qt::Unchecked); };
        leaveOutQ3(dialog);
        QCOMPARE(dialog.categories->item(2, 1)->text(), QString("(left out)"));
        QCOMPARE(dialog.Choice().drop, std::vector<std::string>{"q3"});
        QCOMPARE(desktopReport(dir, "items.txt", leaveOutQ3),
                 cliReport(dir, "items.txt", {"--id", "id", "--missing", "-99", "--drop", "q3"}));
    }

    void cancellingTheImportDialogLeavesTheWindowReady() {
        TempDir dir;
        writeFile(dir / "items.csv", surveyCsv());
        ScriptedDialogs dialogs;
        dialogs.opens.push_back(q(dir / "items.csv"));
        dialogs.imports.push_back(std::nullopt);
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QVERIFY(form.buttonGo->isEnabled());
        // Only the open chooser's two entries: cancelling the import ends the attempt before a
        // report path is asked for.
        QCOMPARE(dialogs.titles.size(), 2);  // no report chooser
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    void aDroppedFileStartsGo() {
        Scripted run(smallData(), "report.txt");
        auto& [dir, dialogs] = run;
        dialogs.opens.clear();  // the drop gives the file, not the chooser
        MyForm form(dialogs);
        form.show();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(q(dir / "data.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &enter);
        // A window system sends the drop only after the enter event has been accepted, so the two
        // are tested in that order.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &drop);
        // The run may go on after the drop event has been delivered, so the form's closing is
        // waited for in the event loop, up to a minute.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 60000);
        QCOMPARE(dialogs.titles.value(0), QString("出力ファイル名"));  // straight to the report chooser
        QVERIFY(dialogs.messages.value(0).startsWith(q(dir / "report.txt") + " was saved."));
    }

    void theOptionsAreRemembered() {
        RunSettings s;
        s.jobs = 3;
        s.exact = true;
        s.seeded = true;
        s.seed = 42;
        s.matrix = true;
        OptionsDialog dialog(s);
        QCOMPARE(dialog.jobs->value(), 3);
        dialog.json->setChecked(true);
        // Stored and loaded again, so the comparison covers the saved form of the settings and not
        // just the dialog's widgets.
        dialog.Settings().Save();
        const RunSettings back = RunSettings::Load();
        QCOMPARE(back.jobs, 3);
        QVERIFY(back.exact && back.seeded && back.matrix && back.json && !back.csv);
        QCOMPARE(back.seed, 42u);
        // The extra outputs take their paths from the report's: /d/out.txt gives /d/out.json and
        // /d/out-matrix.csv. An output that is not chosen gets an empty path.
        const polychoric::CommandLine line = back.Line("/d/items.csv", "/d/out.txt", {});
        QCOMPARE(line.jsonPath, std::string("/d/out.json"));
        QCOMPARE(line.matrixPath, std::string("/d/out-matrix.csv"));
        QVERIFY(line.csvPath.empty());
        QCOMPARE(line.thresholds, std::string("fixed"));
        // The joint mode is remembered too, and reaches the command line.
        dialog.joint->setChecked(true);
        dialog.Settings().Save();
        QVERIFY(RunSettings::Load().jointThresholds);
        QCOMPARE(RunSettings::Load().Line("/d/items.csv", "/d/out.txt", {}).thresholds, std::string("joint"));
        // Puts the stored defaults back, since the settings outlast this test and would change the
        // runs of later ones.
        RunSettings{}.Save();
        QVERIFY(!RunSettings::Load().jointThresholds);
    }

    // The options' outputs land beside the report, as the command line writes them.
    void theExtraOutputsAreWrittenBesideTheReport() {
        Scripted run(smallData(), "report.txt");
        auto& [dir, dialogs] = run;
        RunSettings s = RunSettings::Load();
        s.json = s.matrix = s.draws = s.plots = true;
        // The form takes its options from the stored settings, so they have to be saved before Go.
        s.Save();
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        // Restored before the checks and not after them: a failed check returns from the test at
        // once and would leave the extra outputs switched on for the tests that follow.
        RunSettings{}.Save();
        QVERIFY2(dialogs.messages.value(0).startsWith(q(dir / "report.txt") + " was saved."), qPrintable(dialogs.messages.value(0)));
        QProcess cli;
        cli.start(POLYCHORIC_CLI, {"--quiet", "--matrix", q(dir / "m.csv"), "--draws", q(dir / "d.csv"), q(dir / "data.txt"),
                                   q(dir / "cli.txt")});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(readFile(dir / "report-matrix.csv"), readFile(dir / "m.csv"));
        QCOMPARE(readFile(dir / "report-draws.csv"), readFile(dir / "d.csv"));
        // The JSON file and the plots are only checked to exist; the matrix and the draws are
        // compared byte by byte with the command line's.
        QVERIFY(std::filesystem::exists(dir / "report.json"));
        QVERIFY(std::filesystem::exists(dir / "report-plots/heatmap.svg"));
    }

    // The pairs in the report's order at first, names sorted naturally, the
    // sort chosen from the keyboard too; names in full beside the map.
    void theResultsReadAsAPersonExpects() {
        RunResults r;
        const int n = 12;
        // Only the last name is long. Twelve names also bring in item10 and item11, which a plain
        // text sort would put before item2.
        for (int k = 0; k < n; ++k) r.names << (k == 11 ? QString("a name longer than twenty-four chars") : QString("item%1").arg(k + 1));
        r.mean.assign(n, std::vector<double>(n, 0.25));
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                PairRow p;
                p.i = i;
                p.j = j;
                // Grows with i + j, so sorting by mean gives an order of its own.
                p.mean = 0.01 * (i + j);
                r.pairs.push_back(p);
            }
        ResultsWindow window(r);
        auto firstColumn = [&] {
            QStringList names;
            for (int row = 0; row < window.pairs->rowCount(); ++row) names << window.pairs->item(row, 0)->text();
            return names;
        };
        QCOMPARE(window.pairs->item(0, 1)->text(), QString("item2"));  // (item1, item2) first, as in the report
        // The last pair is (10, 11) counted from 0, so its first variable is item11.
        QCOMPARE(firstColumn().last(), QString("item11"));
        window.sortBy->setCurrentIndex(window.sortBy->findText("Variable 1"));
        QStringList sorted = firstColumn();
        // Each name stands in the first column once for every later variable; with the repeats
        // gone, what is left is the order of the names, with item10 at index 9.
        sorted.removeDuplicates();
        QCOMPARE(sorted.mid(0, 3), QStringList({"item1", "item2", "item3"}));
        QCOMPARE(sorted.value(9), QString("item10"));
        window.descending->setChecked(true);
        QCOMPARE(firstColumn().first(), QString("item11"));
        window.sortBy->setCurrentIndex(0);  // the report's order again
        window.descending->setChecked(false);
        QCOMPARE(window.pairs->item(0, 1)->text(), QString("item2"));
        // A heading clicked shows in the choice.
        window.pairs->sortByColumn(3, Qt::DescendingOrder);
        // The choice box and the table's heading are two ways to the same sort, so each must show
        // what the other has set. Column 3 is the mean, after the two variables and the cases.
        QCOMPARE(window.sortBy->currentText(), QString("Mean"));
        QVERIFY(window.descending->isChecked());

        // Runs of digits compare as numbers, leading zeros and case do not decide, and a prefix
        // comes first. Equal names are not less than each other, which sorting requires of a
        // comparison.
        QVERIFY(NaturalLess("item2", "item10"));
        QVERIFY(!NaturalLess("item10", "item2"));
        QVERIFY(NaturalLess("item02", "item3"));
        QVERIFY(NaturalLess("Item1", "item2"));
        QVERIFY(NaturalLess("x", "x1"));
        QVERIFY(!NaturalLess("x1", "x1"));

        // Names in full up to 40 characters' width.
        QCOMPARE(window.heatmap->ShownName(0), QString("item1"));
        QCOMPARE(window.heatmap->ShownName(11), QString("a name longer than twenty-four chars"));
        // The window was built before this change, so the check also expects the map to read its
        // names from r itself; r must outlive the window.
        r.names[10] = QString(120, 'w');  // past the generous width: elided
        QVERIFY(window.heatmap->ShownName(10).endsWith(QChar(0x2026)));
        QVERIFY(!window.heatmap->accessibleName().isEmpty());
        QVERIFY(!window.pairs->accessibleName().isEmpty());
        // The map grows with the window; values show where they fit.
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int small = window.heatmap->CellSize();
        window.resize(1200, 1000);
        // The new size reaches the map through events, so the cell size is waited for and not read
        // at once.
        QTRY_VERIFY(window.heatmap->CellSize() > small);
        QVERIFY(window.heatmap->NumbersFit());
        window.numbers->setChecked(false);
        QVERIFY(!window.heatmap->Numbers());
    }

    void csvColumnsAreLeftOut() {
        // The quoted fields hold a comma, doubled quotes and a line break, none of which may end a
        // field or a row too early. Line ends differ and the last row has none; each must come out
        // as it went in.
        const std::string csv = "a,mle,b\n1,2,\"x, \"\"y\"\"\"\n3,4,\"line\nend\"\r\n5,6,7";
        QCOMPARE(WithoutCsvColumns(csv, {"mle"}), std::string("a,b\n1,\"x, \"\"y\"\"\"\n3,\"line\nend\"\r\n5,7"));
        QCOMPARE(WithoutCsvColumns(csv, {}), csv);
        QCOMPARE(WithoutCsvColumns("", {"a"}), std::string());
    }

    void theHeatmapsScaleDiverges() {
        // The two ends and the middle of the scale: blue for -1, nearly white for 0 and red for 1,
        // so the sign is seen from the hue and the strength from the depth.
        QCOMPARE(Heatmap::ColourOf(-1.0), QColor(33, 102, 172));
        QCOMPARE(Heatmap::ColourOf(0.0), QColor(247, 247, 247));
        QCOMPARE(Heatmap::ColourOf(1.0), QColor(178, 24, 43));
        QCOMPARE(Shortest(0.1), QString("0.1"));
        // The shortest decimal that reads back as the same double: 0.1 needs one digit, a third
        // needs sixteen.
        QCOMPARE(Shortest(1.0 / 3.0), QString("0.3333333333333333"));
    }
};

// Creates the application and runs the slots. The class is declared in a .cpp file, so the output
// of moc has to be included after it for Qt to find them.
QTEST_MAIN(MyFormTest)
#include "MyForm_test.moc"
