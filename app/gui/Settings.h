#pragma once
// What the desktop program remembers between runs (QSettings): the options
// the command line offers, and the choosers' last folders and filters.

#include <QString>
#include <cstdint>

#include "CommandLine.h"

namespace Varnelt {

struct RunSettings {
    int jobs = 1;  // Load: the processors this process may use, unless chosen
    bool exact = false;
    bool jointThresholds = false;  // --thresholds joint
    bool seeded = false;
    std::uint32_t seed = 0;
    // Extra outputs, written beside the report under its name (see OutputPaths).
    bool json = false, csv = false, draws = false, matrix = false, plots = false;

    static RunSettings Load();
    void Save() const;
    // The command line these settings amount to for a run from data to report.
    polychoric::CommandLine Line(const QString& data, const QString& report,
                                 const polychoric::InputOptions& input) const;
};

// Where the extra outputs of a report go: report.txt gives report.json,
// report-pairs.csv, report-draws.csv, report-matrix.csv and report-plots/.
struct OutputPaths {
    QString json, csv, draws, matrix, plots;
};
OutputPaths OutputPathsFor(const QString& report);

// The last folder and filter of a chooser ("data", "report").
QString LastFolder(const QString& chooser);
QString LastFilter(const QString& chooser);
void RememberChoice(const QString& chooser, const QString& path, const QString& filter);

// Paths as the run's file functions take them.
std::string LocalPath(const QString& path);

}  // namespace Varnelt
