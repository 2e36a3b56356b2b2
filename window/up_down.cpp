/*
 * Arrow clicks and the edit's Up and Down keys both lead to Step, which takes up the typed number,
 * moves and clamps the position, and rewrites the text. The keys arrive through an event filter
 * that setAssociate puts on the edit. With no edit bound, Step moves the position alone.
 */
#include "window/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setFocusPolicy(Qt::NoFocus);
  // Holding the button down repeats clicked, and so Step.
  button->setAutoRepeat(true);
  return button;
}

}  // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), up_(MakeArrow(this, Qt::UpArrow)), down_(MakeArrow(this, Qt::DownArrow)) {
  setFocusPolicy(Qt::NoFocus);
  connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void UpDown::setAssociate(QLineEdit* edit) {
  if (edit_) edit_->removeEventFilter(this);
  edit_ = edit;
  if (edit_) edit_->installEventFilter(this);
}

void UpDown::Step(int direction) {
  if (edit_) {
    bool ok = false;
    const int typed = edit_->text().trimmed().toInt(&ok);
    // Empty or out-of-range text is passed over: at position 7 in 0..100, "250" steps up to 8.
    if (ok && typed >= minimum_ && typed <= maximum_) position_ = typed;
  }
  // In 64 bits, so that a step past either end cannot overflow before it is clamped.
  const long long next = static_cast<long long>(position_) + direction * increment_;
  // The clamp needs minimum_ <= maximum_, which the setters leave to the caller.
  position_ = static_cast<int>(std::clamp<long long>(next, minimum_, maximum_));
  if (edit_) edit_->setText(QString::number(position_));
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? +1 : -1);
      // Consumes the key, so the edit does not handle it too.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int upper = height() / 2;
  up_->setGeometry(0, 0, width(), upper);
  // The lower arrow takes the odd pixel: height 25 splits into 12 and 13.
  down_->setGeometry(0, upper, width(), height() - upper);
}
