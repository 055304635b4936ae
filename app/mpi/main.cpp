// polychoric-mpi DATA_FILE REPORT_FILE, started as mpirun -n K polychoric-mpi ...
// Rank 0 reads, checks and reports exactly as the command line does (same
// messages and exit statuses); the pairs are estimated on every rank.

#include <mpi.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

#include "Distributed.h"
#include "CommandLine.h"
#include "SimdPath.h"
#include "Outcome.h"
#include "output/OutputFile.h"

namespace {

// --rank-timeout as given (before MPI_Init, which may not parse the arguments yet), else 60.
double rankTimeoutOf(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        const char* value = a == "--rank-timeout" && k + 1 < argc ? argv[k + 1]
                            : a.rfind("--rank-timeout=", 0) == 0 ? argv[k] + 15
                                                                 : nullptr;
        char* end = nullptr;
        const double v = value ? std::strtod(value, &end) : 0;
        if (value && end != value && *end == 0 && v >= 0.1) return v;
    }
    return 60;
}

// MPI_Init_thread, watched: a rank stopped before the job has started would
// keep it waiting for ever. The thread support provided.
int initWatched(int& argc, char**& argv) {
    std::mutex starting;
    std::condition_variable started;
    bool up = false;
    const double startTimeout = rankTimeoutOf(argc, argv);
    std::thread watch([&] {
        std::unique_lock<std::mutex> hold(starting);
        if (!started.wait_for(hold, std::chrono::duration<double>(startTimeout), [&] { return up; })) {
            std::fprintf(stderr, "polychoric-mpi: the MPI job has not started within %g seconds (a rank stopped, "
                                 "frozen or cut off); --rank-timeout sets how long to wait\n", startTimeout);
            std::_Exit(2);
        }
    });
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    {
        const std::lock_guard<std::mutex> hold(starting);
        up = true;
    }
    started.notify_all();
    watch.join();
    return provided;
}

// Parses this rank's arguments: 0 go on, 1 done (help or version), 2
// refused; printed when rank 0 said so.
int parseArguments(CLI::App& app, int argc, char** argv, int rank, bool& printed) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        if (rank == 0) app.exit(e), printed = true;
        return 1;
    } catch (const CLI::ParseError& e) {
        if (rank == 0) {
            app.exit(e), printed = true;
            const std::string hint = polychoric::CommandLine::Hint(argc, argv);
            if (!hint.empty()) std::fprintf(stderr, "polychoric-mpi: %s\n", hint.c_str());
        }
        return 2;
    }
    return 0;
}

// The ranks' statuses agreed: -1 when every rank goes on, else the job's exit
// status. Help or version on every rank ends the job well; on some ranks only
// (a mixed launch) it is an argument error like a refused argument.
int agreeOnArguments(int status, int rank, bool printed) {
    struct {
        int status, rank;
    } mine{status, rank}, worst{0, 0}, best{0, 0};
    MPI_Allreduce(&mine, &worst, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &best, 1, MPI_2INT, MPI_MINLOC, MPI_COMM_WORLD);
    if (worst.status == 0) return -1;
    const bool allDone = worst.status == 1 && best.status == 1;
    if (rank == 0 && worst.status == 1 && !allDone)
        std::fprintf(stderr,
                     "polychoric-mpi: rank %d was given --help or --version and other ranks a run; start every "
                     "rank with the same arguments\n",
                     worst.rank);
    else if (rank == 0 && worst.status == 2 && !printed)
        std::fprintf(stderr, "polychoric-mpi: rank %d refused its arguments; start every rank with the same ones\n",
                     worst.rank);
    return allDone ? 0 : 2;
}

// Rank 0's run, its pairs coordinated over the ranks; its exit status.
int runCoordinated(polychoric::CommandLine& line, double rankTimeout) {
    polychoric::EstimationOptions options = line.Estimation();
    bool coordinated = false;
    options.pairRunner = [&](const polychoric::mpi::Pairs& pairs, const polychoric::DataSet& d,
                             const polychoric::Summary& s, const polychoric::EstimationOptions& o) {
        coordinated = true;
        return polychoric::mpi::Coordinate(pairs, d, s, o);
    };
    polychoric::CommandLineRun run(line);
    const polychoric::RunOutcome outcome = run.Run(options, "polychoric-mpi", false);
    if (!coordinated) polychoric::mpi::Dismiss();
    const int status = polychoric::EndRun(outcome, "polychoric-mpi");
    // A rank that stopped answering would keep MPI_Finalize waiting for ever.
    if (polychoric::mpi::LostRank() < 0 && polychoric::mpi::Farewell() > 0)
        std::fprintf(stderr, "polychoric-mpi: rank %d has not answered at the end for %g seconds; the job is ended\n",
                     polychoric::mpi::LostRank(), rankTimeout);
    if (polychoric::mpi::LostRank() >= 0) MPI_Abort(MPI_COMM_WORLD, status ? status : 2);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    polychoric::ReserveStandardDescriptors();
    polychoric::HoldSignalsAfterCommit();
    const int provided = initWatched(argc, argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (provided < MPI_THREAD_SERIALIZED) {
        if (rank == 0) std::fprintf(stderr, "polychoric-mpi: the MPI library does not allow threads\n");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }

    CLI::App app{"Bayesian polychoric correlations on the ranks of an MPI job.\n"
                 "Start it as: mpirun -n K polychoric-mpi DATA_FILE REPORT_FILE"};
    app.set_version_flag("--version", std::string("polychoric-mpi ") + POLYCHORIC_VERSION + " (SIMD path: " +
                                          cmmn::SimdPathName(cmmn::CurrentSimdPath()) + ")");
    polychoric::CommandLine line;
    line.AddTo(app, "pairs estimated at once on each rank (default: the processors this process may use)");
    double rankTimeout = 60;
    app.add_option("--rank-timeout", rankTimeout,
                   "end the job when a rank has not answered for this many seconds (default 60)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 1e9));
    // Every rank parses its own arguments (an MPMD launch may give them
    // different ones); the ranks then agree before anything else, so that an
    // error on any rank ends all of them at once.
    bool printed = false;
    const int status = parseArguments(app, argc, argv, rank, printed);
    if (const int end = agreeOnArguments(status, rank, printed); end >= 0) {
        MPI_Finalize();
        return end;
    }
    line.Finish();

    polychoric::mpi::Begin(rankTimeout);
    if (rank != 0) {
        polychoric::mpi::Serve(line.jobs);
        polychoric::mpi::Farewell();
        MPI_Finalize();
        return 0;
    }
    const int result = runCoordinated(line, rankTimeout);
    MPI_Finalize();
    return result;
}
