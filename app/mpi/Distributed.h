#pragma once
// Pairs spread over the ranks of an MPI job. Rank 0 checks the data, sends
// it to the others, hands out the pairs (largest tables first) one at a time
// to whichever thread of whichever rank asks, and collects the results; every
// rank, rank 0 included, estimates pairs on its own threads. Only results
// travel back, so the report is the same for any number of ranks.

#include <cstdint>
#include <utility>
#include <vector>

#include "estimation/Estimation.h"

namespace polychoric::mpi {

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Rank 0: sends the data to the other ranks, estimates the pairs with them
// and returns the results in the given order. Throws EstimationError when a
// pair fails anywhere.
std::vector<PairEstimate> Coordinate(const Pairs& pairs, const DataSet& data, const Summary& summary,
                                     const EstimationOptions& options);

// Rank 0: tells the other ranks that there is nothing to estimate.
void Dismiss();

// Every rank, before Coordinate or Serve: a rank not heard from for this
// many seconds (every rank tells rank 0 that it is alive several times a
// second, whatever it is doing) ends the job.
void Begin(double rankTimeout);
// Rank 0: the rank that stopped answering (0 when the data could not be sent
// to some rank), or -1. The job must then be ended
// with MPI_Abort (MPI_Finalize would wait for that rank forever).
int LostRank();
// Every rank, just before MPI_Finalize: the other ranks say goodbye to rank
// 0, which waits for each up to the timeout; returns the first rank that did
// not (rank 0), else -1.
int Farewell();

// The other ranks: waits for rank 0; estimates the pairs it hands out, on
// `jobs` workers, with rank 0's estimation options (exact decisions, seed,
// diagnostics, kept draws and the maximum-likelihood search), until there
// are none left. Returns false when rank 0 dismissed the job or a pair
// failed here.
bool Serve(std::int32_t jobs);

}  // namespace polychoric::mpi
