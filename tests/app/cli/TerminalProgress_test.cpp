// The command line's progress: a batch log hears of a long pair, a terminal is
// not redrawn more than about ten times a second, and the files written after
// the last pair are named.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TerminalProgress.h"

namespace {

using namespace std::chrono_literals;

// What a progress display wrote to its stream.
std::string textOf(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fseek(f, 0, SEEK_END);
    return s;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TerminalProgress, ABatchLogHearsOfALongPair) {
    std::FILE* f = std::tmpfile();
    {
        polychoric::TerminalProgress progress(f, false, 20ms);
        progress.OnAnalysisStart({"a", "b", "c"}, 3);
        progress.OnPairStart(0, 1, 1, 3);
        // No pair finishes: the lines come from the log's own clock (every 20 ms here, every minute in a run).
        for (int k = 0; k < 500 && count(textOf(f), "\n") < 2; ++k) std::this_thread::sleep_for(10ms);
    }
    const std::string log = textOf(f);
    EXPECT_GE(count(log, "polychoric: 0 of 3 pairs done in "), 2u) << log;
    EXPECT_NE(log.find("; estimating a and b\n"), std::string::npos) << log;
    std::fclose(f);
}

TEST(TerminalProgress, ATerminalIsRedrawnAtMostTenTimesASecond) {
    std::FILE* f = std::tmpfile();
    const auto start = std::chrono::steady_clock::now();
    {
        polychoric::TerminalProgress progress(f, true);
        progress.OnAnalysisStart({"a", "b"}, 1);
        progress.OnPairStart(0, 1, 1, 1);
        for (int k = 0; k < 20000; ++k) progress.Update(0, "c1", k);  // a chain's counts, as fast as they come
        progress.OnPairDone(1, 1);  // the last pair is always shown
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string screen = textOf(f);
    // One redraw per 100 ms at most, the first and the last besides, and the clearing at the end.
    EXPECT_LE(count(screen, "\r\033[K"), static_cast<std::size_t>(seconds * 10) + 3) << seconds;
    EXPECT_NE(screen.find("1/1 pair"), std::string::npos);
    std::fclose(f);
}

TEST(TerminalProgress, TheFilesWrittenAfterTheLastPairAreNamed) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "batch log");
        std::FILE* f = std::tmpfile();
        {
            polychoric::TerminalProgress progress(f, terminal);
            progress.OnAnalysisStart({"a", "b"}, 1);
            progress.OnPairDone(1, 1);
            progress.Writing("out/r.json");
            progress.Writing("out/draws.csv");
            for (int mb = 1; mb <= 71; ++mb) progress.Writing("out/draws.csv", std::uint64_t(mb) << 20);
        }
        const std::string text = textOf(f);
        if (terminal) {
            EXPECT_NE(text.find("writing r.json..."), std::string::npos) << text;
            EXPECT_NE(text.find("writing draws.csv"), std::string::npos) << text;
        } else {
            // One line per file, however often its size is told.
            EXPECT_EQ(count(text, "polychoric: writing r.json...\n"), 1u) << text;
            EXPECT_EQ(count(text, "polychoric: writing draws.csv...\n"), 1u) << text;
            EXPECT_EQ(count(text, "writing draws.csv"), 1u) << text;
        }
        std::fclose(f);
    }
}

}  // namespace
