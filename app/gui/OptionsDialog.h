#pragma once
// The command line's run options for the desktop program: jobs, seed, the
// exact likelihood, and the outputs written beside the report.

#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>

#include "Settings.h"

namespace Varnelt {

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(const RunSettings& settings, QWidget* parent = nullptr);
    RunSettings Settings() const;

    QSpinBox* jobs = nullptr;
    QCheckBox* seeded = nullptr;
    QSpinBox* seed = nullptr;
    QCheckBox* exact = nullptr;
    QCheckBox* joint = nullptr;  // the thresholds sampled with rho
    QCheckBox *json = nullptr, *csv = nullptr, *draws = nullptr, *matrix = nullptr, *plots = nullptr;
};

}  // namespace Varnelt
