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
    // Called from the GUI thread's own event loop: a click handled here, inside
    // an update, could open a modal question in the middle of it; user input
    // waits for the loop, and one update's event round never nests in another's.
    static int depth = 0;
    if (depth == 0) {
        ++depth;
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        --depth;
    }
}

}  // namespace Varnelt
