// The main window driven on the offscreen platform, with scripted answers to
// its dialogs.
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

#include "../app/TestFiles.h"
#include "DispMessage.h"
#include "MyForm.h"
#include "WindowProgress.h"

using namespace Varnelt;

namespace {

class ScriptedDialogs : public Dialogs {
public:
    std::deque<std::optional<QString>> opens, saves;
    QStringList messages;
    QStringList titles;
    std::optional<QString> ChooseOpen(QWidget*, const FileChooser& c) override {
        titles << c.Title << c.Filter;
        return take(opens);
    }
    std::optional<QString> ChooseSave(QWidget*, const FileChooser& c) override {
        titles << c.Title << c.Filter;
        return take(saves);
    }
    void Message(QWidget*, const QString& text) override { messages << text; }

private:
    static std::optional<QString> take(std::deque<std::optional<QString>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

std::string smallData() {
    std::string s = "/\r\n2\r\n/\r\n2 3\r\n/\r\nid x y\r\n/\r\n";
    const int pattern[][2] = {{1, 1}, {1, 2}, {1, 1}, {2, 3}, {2, 2}, {1, 1},
                              {2, 3}, {1, 2}, {2, 3}, {2, 1}, {1, 1}, {2, 2}};
    for (int k = 0; k < 24; ++k)
        s += std::to_string(k + 1) + " " + std::to_string(pattern[k % 12][0]) + " " +
             std::to_string(pattern[k % 12][1]) + "\r\n";
    return s + "/\r\n";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// A folder whose data.txt holds `data`, and dialogs that choose it to open
// and `report` in the same folder to save (none: the save chooser is cancelled).
struct Scripted {
    TempDir dir;
    ScriptedDialogs dialogs;
    Scripted(const std::string& data, const std::optional<std::string>& report) {
        writeFile(dir / "data.txt", data);
        dialogs.opens.push_back(q(dir / "data.txt"));
        if (report) dialogs.saves.push_back(q(dir / *report));
    }
};

}  // namespace

class MyFormTest : public QObject {
    Q_OBJECT

private slots:
    void layout() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        QCOMPARE(form.windowTitle(), QString("MyForm"));
        QCOMPARE(form.buttonGo->text(), QString("Go"));
        QCOMPARE(form.buttonClose->text(), QString("Close"));
        QCOMPARE(form.buttonGo->nextInFocusChain(), form.buttonClose);
        QVERIFY(form.buttonGo->x() < form.buttonClose->x());
        QCOMPARE(form.openFileDialog1.Title, QString("入力データファイル名？"));
        QCOMPARE(QtFilter(form.openFileDialog1.Filter),
                 QString("Text File (*.txt);;CSV File (*.csv);;TSV File (*.tsv)"));
        QCOMPARE(form.saveFileDialog1.Title, QString("出力ファイル名"));
        QCOMPARE(QtFilter(form.saveFileDialog1.Filter), QString("TextFile (*.txt)"));
        QCOMPARE(QtFilter("Data (*.dat)|*.dat|All|*.*"), QString("Data (*.dat);;All (*.*)"));

        DispMessage window;
        QCOMPARE(window.windowTitle(), QString("DispMessage"));
        QCOMPARE(window.size(), QSize(438, 135));
        QCOMPARE(window.label1->pos(), QPoint(41, 33));
        QCOMPARE(window.label1->text(), QString("label1"));
        QCOMPARE(window.label1->font().family(), QString("MS UI Gothic"));
        QCOMPARE(window.label1->font().pointSize(), 12);
    }

    void headerSetBeforeTheFirstShowIsLost() {
        DispMessage window;
        window.SetMsg("early");
        window.show();
        window.SetMsg("For Var-0 and Var-1\nMain MCMC-2");
        window.ShowMessage("do_mcmc started.");
        QCOMPARE(window.label1->text(), QString("For Var-0 and Var-1\nMain MCMC-2: do_mcmc started."));
        window.ShowMessage("\n600/3000");
        QCOMPARE(window.label1->text(), QString("For Var-0 and Var-1\nMain MCMC-2: \n600/3000"));
        DispMessage unshownThenShown;
        unshownThenShown.SetMsg("lost");
        unshownThenShown.show();
        unshownThenShown.ShowMessage("x");
        QCOMPARE(unshownThenShown.label1->text(), QString("x"));
    }

    void aDisplayOnAnotherThreadReachesItsWindowAndClosesIt() {
        WindowProgress progress;
        QStringList texts;  // what the window shows after every message
        connect(&progress, &WindowProgress::MessageShown, this, [&](int id, const QString&) {
            if (auto it = progress.Windows().find(id); it != progress.Windows().end()) texts << it->second->label1->text();
        }, Qt::QueuedConnection);
        std::thread chain([&] {
            auto display = progress.Create();
            display->Started({2, 5, true, 0, -1, 1}, "For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1", 2000);
            display->Advanced(200, 2000);
        });
        chain.join();
        QSignalSpy changed(&progress, &WindowProgress::WindowsChanged);
        QTRY_VERIFY(progress.Windows().empty() && changed.count() >= 1);
        // The window texts, built from the events.
        QVERIFY(texts.contains("For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1: do_mcmc started."));
        QVERIFY(texts.contains("For Var-2 and Var-5\nAdaptive stage...chk_adap = -1\ncnt_adap = 1: \n200/2000"));
    }

    void cancellingTheOpenChooserLeavesTheWindowReady() {
        ScriptedDialogs dialogs;
        MyForm form(dialogs);
        form.show();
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
        QVERIFY(!form.fin().IsOpen());
        QCOMPARE(dialogs.titles.value(2), QString("出力ファイル名"));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    void theDataFileIsRefusedAsTheOutput() {
        TempDir dir;
        const std::string bytes = smallData();
        writeFile(dir / "data.txt", bytes);
        ScriptedDialogs dialogs;
        dialogs.opens.push_back(q(dir / "data.txt"));
        dialogs.saves.push_back(q(dir / "data.txt"));
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages[0].contains("is the data file itself"));
        QVERIFY(!form.buttonGo->isEnabled());
        QCOMPARE(readFile(dir / "data.txt"), bytes);
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    void aMalformedFileIsExplained() {
        Scripted run("/\r\nabc\r\n", std::nullopt);
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].startsWith(q(dir / "data.txt") + ": line 2: "),  // the reader's message
                 qPrintable(dialogs.messages[0]));
        QVERIFY(form.buttonGo->isEnabled());
    }

    void faultyCodesEndWithTheDataErrorMessage() {
        Scripted run("/\r\n1\r\n/\r\n2\r\n/\r\nl a\r\n/\r\n1 1\r\n2 3\r\n/\r\n", "report.txt");
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();
        form.buttonGo_Click();
        QCOMPARE(dialogs.messages, QStringList{"Input Data Error\n" + q(dir / "report.txt") + " was saved."});
        QCOMPARE(readFile(dir / "report.txt"),
                 crlf({"Input Data File = " + dir / "data.txt", "", "Data error.1", "             <2 3>"}));
        QVERIFY(!form.isVisible());
    }

    void aSuccessfulRunShowsFourChainWindowsAndEnds() {
        Scripted run(smallData(), "report.txt");
        auto& [dir, dialogs] = run;
        MyForm form(dialogs);
        form.show();

        // Chains may finish before the last window opens, so each of the four
        // is counted when seen rather than all four at one moment.
        QSet<QString> mainSeen;
        bool adaptiveSeen = false;
        QStringList badTexts;
        const QRegularExpression mainText("^For Var-0 and Var-1\nMain MCMC-[0-3]: \n[0-9]+/3000$");
        const QRegularExpression adaptiveText(
            "^For Var-0 and Var-1\nAdaptive stage\\.\\.\\.chk_adap = -?[01]\ncnt_adap = [0-9]+: \n[0-9]+/2000$");
        connect(&form.Progress(), &WindowProgress::WindowsChanged, [&] {
            for (const auto& [id, window] : form.Progress().Windows()) {
                const QString text = window->label1->text();
                if (mainText.match(text).hasMatch()) mainSeen.insert(text.section(':', 0, 0));
                else if (adaptiveText.match(text).hasMatch()) adaptiveSeen = true;
                else if (!text.endsWith("do_mcmc started.") && text != "label1") badTexts << text;
            }
        });
        form.buttonGo_Click();

        QCOMPARE(dialogs.messages, QStringList{q(dir / "report.txt") + " was saved."});
        QVERIFY(!form.isVisible());
        QCOMPARE(mainSeen.size(), 4);
        QVERIFY(adaptiveSeen);
        QVERIFY2(badTexts.isEmpty(), qPrintable(badTexts.join(" | ")));
        QTRY_VERIFY(form.Progress().Windows().empty());

        QProcess cli;
        cli.start(POLYCHORIC_CLI, {"--quiet", q(dir / "data.txt"), q(dir / "cli.txt")});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(readFile(dir / "report.txt") == readFile(dir / "cli.txt"));
    }

    void progressWindowsDoNotTakeTheFocus() {
        DispMessage window;
        QVERIFY(window.testAttribute(Qt::WA_ShowWithoutActivating));
    }

    void closeDuringARunStopsItAndKeepsTheEarlierReport() {
        Scripted run(smallData(), "report.txt");
        auto& [dir, dialogs] = run;
        writeFile(dir / "report.txt", "an earlier report");
        MyForm form(dialogs);
        form.show();
        bool asked = false;
        connect(&form.Progress(), &WindowProgress::WindowsChanged, [&] {
            if (asked || form.Progress().Windows().empty()) return;
            asked = true;
            QMetaObject::invokeMethod(&form, "close", Qt::QueuedConnection);  // as the user's click would
        });
        form.buttonGo_Click();
        QVERIFY(asked);
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!form.isVisible());
        QCOMPARE(readFile(dir / "report.txt"), std::string("an earlier report"));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
};

QTEST_MAIN(MyFormTest)
#include "MyForm_test.moc"
