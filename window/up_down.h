// An up-down control: two arrow buttons bound to an edit. Each arrow moves the number in the
// edit by the increment within [minimum, maximum] and writes it back as plain decimal digits
// (no thousands separators). Whatever is typed into the edit stays as typed; an arrow continues
// from the edit's number when it is a whole number in range, otherwise from the last position.
// The Up and Down keys in the edit act as the arrows. The control takes no focus.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class UpDown : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
  Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
  Q_PROPERTY(int increment READ increment WRITE setIncrement)
  Q_PROPERTY(int position READ position WRITE setPosition)

 public:
  explicit UpDown(QWidget* parent = nullptr);

  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  int increment() const { return increment_; }
  int position() const { return position_; }
  void setMinimum(int value) { minimum_ = value; }
  void setMaximum(int value) { maximum_ = value; }
  void setIncrement(int value) { increment_ = value; }
  void setPosition(int value) { position_ = value; }

  // The edit whose number the arrows change; the edit's text is left as it is.
  void setAssociate(QLineEdit* edit);
  QLineEdit* associate() const { return edit_; }
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

  // One arrow press: +1 up, -1 down.
  void Step(int direction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int minimum_ = 0;
  int maximum_ = 100;
  int increment_ = 1;
  int position_ = 0;
  QLineEdit* edit_ = nullptr;
  QToolButton* up_;
  QToolButton* down_;
};
