#include "DispMessage.h"

#include <QApplication>
#include <QFont>
#include <QShowEvent>

namespace Varnelt {

DispMessage::DispMessage(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Four windows a pair appear during a long run: none may take the keyboard
    // from whatever the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    InitializeComponent();
}

void DispMessage::InitializeComponent() {
    components = new QObject(this);
    setWindowTitle("DispMessage");
    setFixedSize(438, 135);
    label1 = new QLabel(this);
    label1->setObjectName("label1");
    // Japanese UI font; a Japanese font stands in where it is not installed.
    QFont font("MS UI Gothic", 12);
    font.setStyleHint(QFont::SansSerif);
    label1->setFont(font);
    label1->move(41, 33);
    label1->setText("label1");
    label1->adjustSize();
}

void DispMessage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loaded_) {
        loaded_ = true;
        DispMessage_Load();
    }
}

void DispMessage::DispMessage_Load() { msg = QString(); }

void DispMessage::SetMsg(const QString& str) { msg = str + ": "; }

void DispMessage::ShowMessage(const QString& s) {
    label1->setText(msg + s);
    label1->adjustSize();
    repaint();
    // Updates arrive as queued events; do not nest one update's event round in another's.
    static int depth = 0;
    if (depth == 0) {
        ++depth;
        QApplication::processEvents();
        --depth;
    }
}

}  // namespace Varnelt
