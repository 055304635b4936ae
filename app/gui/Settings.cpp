/*
 * Keeps the desktop program's choices in one QSettings store and turns them into the command line
 * of a run. Load and Save map the fields of RunSettings to the same keys, and Line copies those
 * fields into a CommandLine, with the extra outputs' paths from OutputPathsFor. The choosers'
 * folders and filters lie in the same store under their own keys.
 */
#include "Settings.h"

#include <QFileInfo>
#include <QSettings>

#include "run/UsableCpus.h"

namespace Varnelt {

namespace {
// The two names together pick the store; with either one changed, settings saved before are no
// longer found.
constexpr const char* kMaker = "polychoric";
constexpr const char* kProgram = "polychoric-gui";
}  // namespace

RunSettings RunSettings::Load() {
    const QSettings s(kMaker, kProgram);
    RunSettings r;
    // As the command line's default: the processors this process may use.
    r.jobs = s.value("run/jobs", static_cast<int>(polychoric::UsableCpus())).toInt();
    // A stored value that is no number comes back from toInt as 0, so it too ends as one job.
    if (r.jobs < 1) r.jobs = 1;
    r.exact = s.value("run/exact", false).toBool();
    // Any stored text but "joint" counts as fixed.
    r.jointThresholds = s.value("run/thresholds", "fixed").toString() == "joint";
    r.seeded = s.value("run/seeded", false).toBool();
    r.seed = s.value("run/seed", 0u).toUInt();
    r.json = s.value("outputs/json", false).toBool();
    r.csv = s.value("outputs/csv", false).toBool();
    r.draws = s.value("outputs/draws", false).toBool();
    r.matrix = s.value("outputs/matrix", false).toBool();
    r.plots = s.value("outputs/plots", false).toBool();
    return r;
}

// The keys are spelled again in Load, so a key changed here must change there too.
void RunSettings::Save() const {
    QSettings s(kMaker, kProgram);
    s.setValue("run/jobs", jobs);
    s.setValue("run/exact", exact);
    s.setValue("run/thresholds", jointThresholds ? "joint" : "fixed");
    s.setValue("run/seeded", seeded);
    s.setValue("run/seed", seed);
    s.setValue("outputs/json", json);
    s.setValue("outputs/csv", csv);
    s.setValue("outputs/draws", draws);
    s.setValue("outputs/matrix", matrix);
    s.setValue("outputs/plots", plots);
}

polychoric::CommandLine RunSettings::Line(const QString& data, const QString& report,
                                          const polychoric::InputOptions& input) const {
    polychoric::CommandLine l;
    l.data = LocalPath(data);
    l.report = LocalPath(report);
    l.jobs = jobs;
    l.exact = exact;
    l.thresholds = jointThresholds ? "joint" : "fixed";
    l.seeded = seeded;
    l.seed = seed;
    l.input = input;
    const OutputPaths p = OutputPathsFor(report);
    // An output that was not asked for keeps the path CommandLine starts with.
    if (json) l.jsonPath = LocalPath(p.json);
    if (csv) l.csvPath = LocalPath(p.csv);
    if (draws) l.drawsPath = LocalPath(p.draws);
    if (matrix) l.matrixPath = LocalPath(p.matrix);
    if (plots) l.plotsDir = LocalPath(p.plots);
    return l;
}

OutputPaths OutputPathsFor(const QString& report) {
    QString base = report;
    // Only a .txt ending is cut: Report.TXT gives Report.json, but report.out gives
    // report.out.json.
    if (base.endsWith(".txt", Qt::CaseInsensitive)) base.chop(4);
    // In the order OutputPaths declares its fields; all are strings, so a swap would still
    // compile.
    return {base + ".json", base + "-pairs.csv", base + "-draws.csv", base + "-matrix.csv", base + "-plots"};
}

QString LastFolder(const QString& chooser) {
    return QSettings(kMaker, kProgram).value("choosers/" + chooser + "/folder").toString();
}

QString LastFilter(const QString& chooser) {
    return QSettings(kMaker, kProgram).value("choosers/" + chooser + "/filter").toString();
}

void RememberChoice(const QString& chooser, const QString& path, const QString& filter) {
    QSettings s(kMaker, kProgram);
    s.setValue("choosers/" + chooser + "/folder", QFileInfo(path).absolutePath());
    // An empty filter leaves the one remembered before.
    if (!filter.isEmpty()) s.setValue("choosers/" + chooser + "/filter", filter);
}

std::string LocalPath(const QString& path) { return path.toLocal8Bit().toStdString(); }

}  // namespace Varnelt
