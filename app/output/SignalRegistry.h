#pragma once
// What a run ended by a signal removes on its way out, and when a signal may
// end it: the handler, the slots it reads, and the holds while outputs are
// made and committed. For the output files alone; OutputFile.h declares what
// a front end calls (Signals.cpp).

#include <signal.h>

#include <atomic>
#include <string>

namespace polychoric {

// What the signal handler removes: fixed slots of plain characters, since a
// handler may neither allocate nor lock. A temporary or lock file is
// unlinked, a staging folder emptied and removed, and a folder made for the
// outputs removed when empty (after the others, the innermost first).
enum Kind : int { kFree = 0, kFile = 1, kStaging = 2, kMade = 3 };
// path as made now: what is there is removed only while it is still that
// file or folder (its device and inode).
void remember(const std::string& path, Kind kind);
void forget(const std::string& path);

// While a commit renames, a handled signal only is noted, and acted on once
// the commit is complete.
extern std::atomic<bool> gCommitting;
// A handled signal noted while held back, to be acted on at the end.
extern std::atomic<int> gPending;
// Once a commit has put everything in place, a handled signal only is noted
// until the next output is opened: the run ends as it would have, saved.
extern std::atomic<bool> gCommitted;
// Set by HoldSignalsAfterCommit.
extern std::atomic<bool> gHoldAfterCommit;
// The standard descriptors that were closed when the program started (bits 0-2).
extern std::atomic<int> gClosedAtStart;

struct HandledSignal {
    int sig;
    const char* name;
};
// Every signal whose default ends the process (bar SIGKILL, SIGSTOP and the
// faults of the program itself).
inline constexpr HandledSignal kHandled[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"},
    {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXFSZ, "SIGXFSZ"}, {SIGXCPU, "SIGXCPU"}};

// Ends the process by sig, as its default would, after the clean-up.
void endBy(int sig);
extern "C" void onSignal(int sig, siginfo_t* info, void*);
// Blocks the handled signals in this thread; old receives the mask before.
void blockHandled(sigset_t& old);
// A handled signal noted by the handler, or held back in this thread.
bool signalWaiting();

// Holds the handled signals back (blocked in this thread, noted in any other)
// while a file or folder is created and remembered; a signal noted meanwhile
// is acted on at the end, as the handler would have.
struct Creating {
    sigset_t old;
    Creating();
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
};

}  // namespace polychoric
