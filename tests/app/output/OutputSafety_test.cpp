// Where the run may write: every output is checked before any estimation,
// never replaces the data file or another output, writes devices and pipes
// as they are and leaves strangers' files alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "estimation/MainChains.h"
#include "output/Outputs.h"
#include "run/RunSequence.h"
#include "../TestFiles.h"

namespace {

namespace fs = std::filesystem;
using polychoric::RunAnalysis;
using polychoric::RunStatus;

const std::string kData = crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1 1", "2 2 2", "3 1 2", "4 2 1", "5 1 1", "/"});

class PairSpy : public polychoric::StageObserver {
public:
    void OnPairStart(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { started = true; }
    bool started = false;
};

struct Row {
    const char* what;
    // Makes the path for the output under test in dir; other is the path of the run's other output.
    std::function<std::string(const TempDir&, const std::string& other)> path;
    bool refused;
    std::string gist;
    // After the run: what must still hold.
    std::function<void(const TempDir&, const std::string& path)> after = nullptr;
};

TEST(OutputSafety, EveryOutputIsCheckedBeforeEstimation) {
    const std::vector<Row> rows = {
        {"the data file by another spelling", [](const TempDir& d, const std::string&) { return d / "sub/../data.txt"; },
         true, "is the data file itself"},
        {"a hard link to the data file",
         [](const TempDir& d, const std::string&) {
             fs::create_hard_link(d / "data.txt", d / "hard.txt");
             return d / "hard.txt";
         },
         true, "is the data file itself"},
        {"a symbolic link to the data file",
         [](const TempDir& d, const std::string&) {
             fs::create_symlink(d / "data.txt", d / "soft.txt");
             return d / "soft.txt";
         },
         true, "is the data file itself"},
        {"the other output's path", [](const TempDir&, const std::string& other) { return other; }, true, "itself"},
        {"a link through a folder link and ..",
         [](const TempDir& d, const std::string&) {
             fs::create_directories(d / "real/deep");
             fs::create_directory_symlink(d / "real/deep", d / "dirlink");
             return d / "dirlink/../out.txt";  // the kernel's real/out.txt, not ./out.txt
         },
         false, "",
         [](const TempDir& d, const std::string&) {
             EXPECT_TRUE(fs::exists(d / "real/out.txt"));
             EXPECT_FALSE(fs::exists(d / "out.txt"));
         }},
        {"a symbolic link to a device",
         [](const TempDir& d, const std::string&) {
             fs::create_symlink("/dev/null", d / "null.txt");
             return d / "null.txt";
         },
         false, "", [](const TempDir&, const std::string& p) { EXPECT_TRUE(fs::is_symlink(p)); }},
        {"an existing file with the old temporary name and a link a stranger laid",
         [](const TempDir& d, const std::string&) {
             writeFile(d / "out.txt.partial", "keep");
             writeFile(d / "victim.txt", "victim");
             fs::create_symlink(d / "victim.txt", d / ".out.txt.partial");
             return d / "out.txt";
         },
         false, "",
         [](const TempDir& d, const std::string&) {
             EXPECT_EQ(readFile(d / "out.txt.partial"), "keep");
             EXPECT_EQ(readFile(d / "victim.txt"), "victim");
         }},
        {"a missing folder", [](const TempDir& d, const std::string&) { return d / "none/out.txt"; }, true,
         "No such file or directory"},
    };
    // The output under test is the report (the other a JSON file), then the JSON file (the other the report).
    for (const bool report : {true, false})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (report ? " (report)" : " (JSON file)"));
            TempDir dir;
            fs::create_directory(dir / "sub");
            writeFile(dir / "data.txt", kData);
            const std::string other = dir / (report ? "results.json" : "report.txt");
            const std::string path = r.path(dir, other);
            PairSpy spy;
            polychoric::EstimationOptions options;
            options.observer = &spy;
            std::size_t extra = 0;
            const auto declare = [&](polychoric::RunSequence& run) {
                extra = run.AddOutput(report ? other : path, "JSON file");
            };
            const auto write = [&](polychoric::RunSequence& run) { run.Output(extra).Write("{}\n"); };
            const auto outcome =
                RunAnalysis(dir / "data.txt", report ? path : other, options, write, {}, nullptr, declare);
            EXPECT_EQ(readFile(dir / "data.txt"), kData);
            if (r.refused) {
                EXPECT_EQ(outcome.status, RunStatus::Stopped);
                EXPECT_NE(outcome.message.find(r.gist), std::string::npos) << outcome.message;
                EXPECT_FALSE(spy.started);  // refused before any estimation
                EXPECT_FALSE(fs::exists(report ? other : path) && !fs::equivalent(report ? other : path, dir / "data.txt"));
            } else {
                EXPECT_EQ(outcome.status, RunStatus::Finished) << outcome.message;
                if (r.after) r.after(dir, path);
            }
            // No temporary file is left anywhere.
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
            for (const auto& e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                EXPECT_FALSE(name.rfind(".report.txt.", 0) == 0 || name.rfind(".results.json.", 0) == 0) << name;
            }
        }
}

// A rename that fails part-way through the commit: the outputs already put in
// place get their earlier files back (or are removed when there was none).
TEST(OutputSafety, AFailedRenameUndoesTheCommit) {
    for (const bool earlierJson : {true, false}) {
        SCOPED_TRACE(earlierJson ? "an earlier JSON file" : "no earlier JSON file");
        TempDir dir;
        writeFile(dir / "data.txt", kData);
        writeFile(dir / "report.txt", "an earlier report");
        if (earlierJson) writeFile(dir / "r.json", "an earlier JSON file");
        std::size_t json = 0;
        const auto declare = [&](polychoric::RunSequence& run) { json = run.AddOutput(dir / "r.json", "JSON file"); };
        const auto write = [&](polychoric::RunSequence& run) { run.Output(json).Write("{}\n"); };
        polychoric::FailCommitRenamesAfter(1);  // the JSON file is renamed, the report is not
        const auto outcome = RunAnalysis(dir / "data.txt", dir / "report.txt", {}, write, {}, nullptr, declare);
        polychoric::FailCommitRenamesAfter(-1);
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_NE(outcome.message.find("cannot write the report"), std::string::npos) << outcome.message;
        EXPECT_EQ(readFile(dir / "report.txt"), "an earlier report");
        if (earlierJson)
            EXPECT_EQ(readFile(dir / "r.json"), "an earlier JSON file");
        else
            EXPECT_FALSE(fs::exists(dir / "r.json"));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), earlierJson ? 3u : 2u);
    }
}

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run writing a JSON file, a plots folder (two plots; an earlier plot it
// does not write goes) and the report, over earlier files of each.
struct EarlierSet {
    explicit EarlierSet(const TempDir& d) : dir(d) {
        writeFile(dir / "data.txt", kData);
        fs::create_directory(dir / "plots");
        for (const char* n : {"report.txt", "r.json", "plots/heatmap.svg", "plots/pair-0-1.svg", "plots/pair-3-5.svg",
                              "plots/notes.txt"})
            writeFile(dir / n, std::string("earlier ") + n);
    }
    polychoric::RunOutcome Run() const {
        std::size_t json = 0, plots = 0;
        const auto declare = [&](polychoric::RunSequence& run) {
            json = run.AddOutput(dir / "r.json", "JSON file");
            plots = run.AddFolder(
                dir / "plots", "plots folder", [](const polychoric::DataSet& d) { return polychoric::PlotNames(d.NVar); },
                polychoric::IsPlotName);
        };
        const auto write = [&](polychoric::RunSequence& run) {
            run.Output(json).Write("{}\n");
            run.Folder(plots).Put("heatmap.svg", "new heatmap", "plot");
            run.Folder(plots).Put("pair-0-1.svg", "new pair", "plot");
        };
        return RunAnalysis(dir / "data.txt", dir / "report.txt", {}, write, {}, nullptr, declare);
    }
    // Every file as before the run, or every file as the run wrote it (newReport: the report it writes).
    void Expect(bool renewed, const std::string& newReport) const {
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"data.txt", "plots", "r.json", "report.txt"}));
        EXPECT_EQ(namesIn(dir / "plots"), renewed ? (std::vector<std::string>{"heatmap.svg", "notes.txt", "pair-0-1.svg"})
                                                  : (std::vector<std::string>{"heatmap.svg", "notes.txt", "pair-0-1.svg",
                                                                              "pair-3-5.svg"}));
        EXPECT_EQ(readFile(dir / "plots/notes.txt"), "earlier plots/notes.txt");
        if (renewed) {
            // (Its first line names the data file of this folder.)
            const std::string report = readFile(dir / "report.txt");
            EXPECT_EQ(report.substr(report.find('\n')), newReport.substr(newReport.find('\n')));
            EXPECT_EQ(readFile(dir / "r.json"), "{}\n");
            EXPECT_EQ(readFile(dir / "plots/heatmap.svg"), "new heatmap");
            EXPECT_EQ(readFile(dir / "plots/pair-0-1.svg"), "new pair");
        } else {
            for (const char* n : {"report.txt", "r.json", "plots/heatmap.svg", "plots/pair-0-1.svg", "plots/pair-3-5.svg"})
                EXPECT_EQ(readFile(dir / n), std::string("earlier ") + n) << n;
        }
    }
    const TempDir& dir;
};

std::string reportOf(const std::string& data) {
    TempDir d;
    writeFile(d / "data.txt", data);
    EXPECT_EQ(RunAnalysis(d / "data.txt", d / "report.txt", {}).status, RunStatus::Finished);
    return readFile(d / "report.txt");
}

// A signal that arrives while the outputs are being renamed undoes the
// commit: the run ends by it, every earlier file back (plots too).
TEST(OutputSafety, ASignalDuringTheCommitUndoesIt) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const EarlierSet set(dir);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int gSig;
            gSig = sig;
            // The signal from the first rename on.
            polychoric::CallAfterCommitRenames([] { ::kill(::getpid(), gSig); });
            set.Run();
            ::_exit(0);  // not reached: the run ends by the signal once the commit is undone
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        set.Expect(false, "");
    }
}

// A signal once the journal is marked done is too late to undo anything: the
// run of a program that ends after it (the command line) goes on, saved.
TEST(OutputSafety, ASignalAfterTheCommitEndsTheRunSaved) {
    const std::string newReport = reportOf(kData);
    TempDir dir;
    const EarlierSet set(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        polychoric::HoldSignalsAfterCommit();
        polychoric::CallAtCommitSteps([](int s) {
            if (s == 8) ::kill(::getpid(), SIGTERM);  // the journal marked done
        });
        ::_exit(set.Run().status == RunStatus::Finished ? 7 : 8);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    set.Expect(true, newReport);
}

// A run killed at each step of the commit (SIGKILL: nothing of its own runs)
// leaves its journal; the next run writing any of the outputs finds it and
// puts the whole set back as it was (killed before the journal was marked
// done) or leaves the new set (after), and no file of the killed run stays.
TEST(OutputSafety, TheJournalRecoversAKillAtEveryStepOfTheCommit) {
    const std::string newReport = reportOf(kData);
    // Steps: the journal written, 5 renames (JSON, 2 plots, an earlier plot removed, the report), the devices
    // written, the journal marked done, the earlier files removed, the journal removed.
    constexpr int kSteps = 10, kMarkedDone = 8;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        TempDir dir;
        const EarlierSet set(dir);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int gAt;
            gAt = step;
            polychoric::CallAtCommitSteps([](int s) {
                if (s == gAt) ::raise(SIGKILL);
            });
            ::_exit(set.Run().status == RunStatus::Finished ? 7 : 8);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 7);
            set.Expect(true, newReport);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The killed run's locks, temporary files, staging folder and journal are left.
        EXPECT_GT(namesIn(dir.path()).size(), 4u);
        // The next run: its outputs opened (their locks taken), then given up.
        {
            polychoric::OutputFile report;
            report.Open(dir / "report.txt", "report");
            polychoric::StagedFolder plots;
            plots.Check(dir / "plots", "plots folder", {}, polychoric::IsPlotName);
            polychoric::OutputFile json;
            json.Open(dir / "r.json", "JSON file");
        }
        set.Expect(step >= kMarkedDone, newReport);
    }
    EXPECT_EQ(step, kSteps + 1);
}

TEST(OutputSafety, APipeIsWrittenAsItIs) {
    TempDir dir;
    writeFile(dir / "data.txt", kData);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(dir / "pipe"); });
    const auto outcome = RunAnalysis(dir / "data.txt", dir / "pipe", {});
    reader.join();
    EXPECT_EQ(outcome.status, RunStatus::Finished);
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_NE(received.find("r (means) ..."), std::string::npos);
}

TEST(OutputSafety, AReplacedReportKeepsItsPermissions) {
    TempDir dir;
    writeFile(dir / "data.txt", kData);
    writeFile(dir / "report.txt", "old");
    ::chmod((dir / "report.txt").c_str(), 0600);
    ASSERT_EQ(RunAnalysis(dir / "data.txt", dir / "report.txt", {}).status, RunStatus::Finished);
    struct stat st {};
    ::stat((dir / "report.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The data file is read once: a pipe works, and a file replaced after the
// first pass cannot mix two versions.
TEST(DataOnce, APipeAndAFileReplacedDuringTheRun) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "data").c_str(), 0600), 0);
    std::thread writer([&] { writeFile(dir / "data", kData); });
    const auto outcome = RunAnalysis(dir / "data", dir / "report.txt", {});
    writer.join();
    EXPECT_EQ(outcome.status, RunStatus::Finished) << outcome.message;

    writeFile(dir / "data.txt", kData);
    polychoric::RunSequence run;
    run.ScanData(dir / "data.txt");
    // Another valid version, with other names and codes, appears before the second pass.
    writeFile(dir / "data.txt", crlf({"/", "1", "/", "3", "/", "l z", "/", "1 3", "/"}));
    run.OpenReport(dir / "again.txt");
    EXPECT_EQ(run.CheckData(), 0);
    EXPECT_EQ(run.Reader().data.NVar, 2);
    EXPECT_EQ(run.Reader().data.N, 5);
}

TEST(Threads, AThreadThatCannotStartEndsTheRunAndKeepsTheEarlierReport) {
    // One job: the third of a pair's four chain threads; four jobs: the first worker.
    for (const auto& [jobs, after] : {std::pair{1, 2}, std::pair{4, 0}}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        writeFile(dir / "data.txt", kData);
        writeFile(dir / "report.txt", "an earlier report");
        polychoric::EstimationOptions options;
        options.jobs = jobs;
        polychoric::FailThreadStartsAfter(after);
        const auto outcome = RunAnalysis(dir / "data.txt", dir / "report.txt", options);
        polychoric::FailThreadStartsAfter(-1);
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_NE(outcome.message.find("cannot start a thread: Resource temporarily unavailable"), std::string::npos)
            << outcome.message;
        EXPECT_EQ(readFile(dir / "report.txt"), "an earlier report");
    }
}

}  // namespace
