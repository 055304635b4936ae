/*
 * Shows the run options as editable widgets and reads them back. The constructor fills the widgets
 * from a RunSettings, and Settings() builds a new one from their current state, so the caller's
 * copy stays untouched. Nothing here loads or saves: MyForm does both, and saves only when
 * EditOptions returns true.
 */
#include "OptionsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <limits>

#include "run/Columns.h"

namespace Varnelt {

OptionsDialog::OptionsDialog(const RunSettings& settings, QWidget* parent) : QDialog(parent) {
    setObjectName("optionsDialog");
    setWindowTitle("polychoric options");
    jobs = new QSpinBox(this);
    // The range comes before the value, because a spin box clamps to the range it has at that
    // moment, 0 to 99 by default.
    jobs->setRange(1, polychoric::kMaxJobs);
    jobs->setValue(settings.jobs);
    jobs->setAccessibleName("Jobs");
    jobs->setToolTip("Pairs estimated at once; the report is the same for every value.");
    seeded = new QCheckBox("&Seed", this);
    seeded->setChecked(settings.seeded);
    seeded->setToolTip("Give every pair and chain a random stream of its own, derived from the seed.");
    seed = new QSpinBox(this);
    seed->setRange(0, std::numeric_limits<int>::max());
    // A spin box holds an int, so a larger seed is capped: 3000000000 shows as 2147483647, and
    // Settings() then returns that.
    seed->setValue(static_cast<int>(std::min<std::uint32_t>(settings.seed, std::numeric_limits<int>::max())));
    // Set by hand, since toggled fires only on a change and is connected after setChecked.
    seed->setEnabled(settings.seeded);
    seed->setAccessibleName("Seed");
    connect(seeded, &QCheckBox::toggled, seed, &QWidget::setEnabled);
    exact = new QCheckBox("&Exact likelihood for every step (slower, the same results)", this);
    exact->setChecked(settings.exact);

    auto* form = new QFormLayout;
    // The form makes the label the spin box's buddy, so Alt+J moves the focus there.
    form->addRow("&Jobs:", jobs);
    auto* seedRow = new QHBoxLayout;
    seedRow->addWidget(seeded);
    seedRow->addWidget(seed, 1);
    form->addRow(seedRow);
    form->addRow(exact);

    auto* outputs = new QGroupBox("Also write beside the report (report.txt gives report.json, ...)", this);
    json = new QCheckBox("JS&ON with convergence diagnostics (.json)", outputs);
    csv = new QCheckBox("One row per &pair (-pairs.csv)", outputs);
    draws = new QCheckBox("Every posterior &draw (-draws.csv)", outputs);
    matrix = new QCheckBox("The &matrix of means (-matrix.csv)", outputs);
    plots = new QCheckBox("SVG p&lots (-plots folder)", outputs);
    json->setChecked(settings.json);
    csv->setChecked(settings.csv);
    draws->setChecked(settings.draws);
    matrix->setChecked(settings.matrix);
    plots->setChecked(settings.plots);
    auto* list = new QVBoxLayout(outputs);
    for (QCheckBox* b : {json, csv, draws, matrix, plots}) list->addWidget(b);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(outputs);
    layout->addWidget(new QLabel("Remembered for the next runs.", this));
    layout->addWidget(buttons);
}

// The seed is read even while its box is disabled, so the number survives switching Seed off and
// on again.
RunSettings OptionsDialog::Settings() const {
    RunSettings s;
    s.jobs = jobs->value();
    s.seeded = seeded->isChecked();
    s.seed = static_cast<std::uint32_t>(seed->value());
    s.exact = exact->isChecked();
    s.json = json->isChecked();
    s.csv = csv->isChecked();
    s.draws = draws->isChecked();
    s.matrix = matrix->isChecked();
    s.plots = plots->isChecked();
    return s;
}

}  // namespace Varnelt
