#pragma once
// The progress window of one chain: a header set once and a message that
// replaces the previous one. Lives on the GUI thread.

#include <QLabel>
#include <QString>
#include <QWidget>

namespace Varnelt {

class DispMessage : public QWidget {
    Q_OBJECT
public:
    explicit DispMessage(QWidget* parent = nullptr);

    QLabel* label1 = nullptr;
    QObject* components = nullptr;  // empty; released with the window
    QString msg;                    // the header followed by ": ", once set

    void SetMsg(const QString& str);
    // The label becomes msg + s; repainted at once, then pending events run.
    void ShowMessage(const QString& s);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitializeComponent();
    void DispMessage_Load();
    bool loaded_ = false;
};

}  // namespace Varnelt
