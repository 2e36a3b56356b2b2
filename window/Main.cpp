#include "window/Main.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <exception>

#include "harvest/cp1251.h"
#include "harvest/harvest_run.h"
#include "harvest/product_table.h"
#include "ui_Main.h"
#include "window/up_down.h"

TForm1* Form1 = nullptr;

namespace {

// Where the frame's top-left corner goes on the screen.
constexpr int kLeft = 192;
constexpr int kTop = 107;
constexpr char kFontFamily[] = "MS Sans Serif";
constexpr int kFallbackStretch = 85;  // percent of the normal width

QString ToQt(const std::string& cp1251) {
  QString text = QString::fromUtf8(harvest::Cp1251ToUtf8(cp1251));
  // Lines of the run's texts are parted by LF CR; the box shows each parting as one break.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

std::string TextOf(const QLineEdit* edit) {
  return harvest::Utf8ToCp1251(edit->text().toUtf8().toStdString());
}

// A modal box centred on the screen that tells a close by its title bar from a button press
// (QMessageBox alone reports such a close as its escape button).
class Box : public QMessageBox {
 public:
  Box(QWidget* parent, Icon icon, const QString& title, const QString& text) : QMessageBox(parent) {
    setIcon(icon);
    setWindowTitle(title);
    setTextFormat(Qt::PlainText);
    setText(text);
  }

  bool closed_by_title_bar() const { return closed_by_title_bar_; }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box
    if (const QScreen* screen = this->screen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }

  void closeEvent(QCloseEvent* event) override {
    closed_by_title_bar_ = clickedButton() == nullptr;
    QMessageBox::closeEvent(event);
  }

 private:
  bool closed_by_title_bar_ = false;
};

// The application's title: never set, so the executable's file name.
QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

}  // namespace

std::string ErrorBoxText(std::string cp1251_message) {
  if (!cp1251_message.empty() && static_cast<unsigned char>(cp1251_message.back()) > '.') {
    cp1251_message += '.';
  }
  return cp1251_message;
}

TForm1::TForm1(harvest::SiteSettings site, QWidget* parent)
    : QWidget(parent),
      Query(harvest::kConnectionString),
      ui_(std::make_unique<Ui::TForm1>()),
      site_(std::move(site)) {
  ui_->setupUi(this);
  Button1 = ui_->Button1;
  ProxyCheckBox = ui_->ProxyCheckBox;
  ServerEdit = ui_->ServerEdit;
  PortEdit = ui_->PortEdit;
  Label1 = ui_->Label1;
  PortUpDown = ui_->PortUpDown;
  DelayCheckBox = ui_->DelayCheckBox;
  DelayTimeEdit = ui_->DelayTimeEdit;
  UpDown1 = ui_->UpDown1;
  ProgressBar1 = ui_->ProgressBar1;
  Label2 = ui_->Label2;
  Label3 = ui_->Label3;
  Label4 = ui_->Label4;
  ProxyUserEdit = ui_->ProxyUserEdit;
  ProxyPassEdit = ui_->ProxyPassEdit;

  if (!QFontDatabase::hasFamily(kFontFamily)) {
    // The system's sans serif at the same 8 points, narrowed so that the captions keep to the
    // boxes laid out for the narrower original.
    QFont sans = font();
    sans.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    sans.setStyleHint(QFont::SansSerif);
    sans.setStretch(kFallbackStretch);
    setFont(sans);
  }
  move(kLeft, kTop);
  PortUpDown->setAssociate(PortEdit);
  UpDown1->setAssociate(DelayTimeEdit);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

TForm1::~TForm1() = default;

void TForm1::FormShow() { firms_ = std::make_unique<harvest::FirmTable>(); }

void TForm1::FormClose() { firms_.reset(); }

void TForm1::Button1Click() {
  if (running_ || !firms_) return;
  running_ = true;
  // Disabling the focused button would hand the focus to the next control, where a key
  // meant for the button (Space) would tick the proxy box at the next progress step.
  const bool had_focus = focusWidget() == Button1;
  if (had_focus) setFocus();
  Button1->setEnabled(false);
  try {
    harvest::HarvestRun(IdHTTP, Query, *firms_, *this, site_);
  } catch (const std::exception& failure) {
    ShowError(failure.what());
  }
  running_ = false;
  Button1->setEnabled(true);
  if (had_focus && (focusWidget() == this || focusWidget() == nullptr)) Button1->setFocus();
  if (close_requested_) close();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

harvest::ConfirmAnswer TForm1::Confirm(const std::string& text) {
  Box box(this, QMessageBox::Question, QStringLiteral("Confirm"), ToQt(text));
  QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  if (box.closed_by_title_bar()) return harvest::ConfirmAnswer::kCancel;
  if (box.clickedButton() == yes) return harvest::ConfirmAnswer::kYes;
  if (box.clickedButton() == no) return harvest::ConfirmAnswer::kNo;
  return harvest::ConfirmAnswer::kCancel;
}

void TForm1::ShowMessage(const std::string& text) {
  Box box(this, QMessageBox::NoIcon, ApplicationTitle(), ToQt(text));
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

void TForm1::ShowError(const std::string& cp1251_message) {
  Box box(this, QMessageBox::Critical, ApplicationTitle(), ToQt(ErrorBoxText(cp1251_message)));
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

void TForm1::SetProgress(int position) { ProgressBar1->setValue(position); }

bool TForm1::ProcessMessages() {
  QCoreApplication::processEvents();
  return !close_requested_;
}

void TForm1::CloseWindow() { close_requested_ = true; }

bool TForm1::DelayChecked() { return DelayCheckBox->isChecked(); }
std::string TForm1::DelayTimeText() { return TextOf(DelayTimeEdit); }
bool TForm1::ProxyChecked() { return ProxyCheckBox->isChecked(); }
std::string TForm1::ServerText() { return TextOf(ServerEdit); }
std::string TForm1::PortText() { return TextOf(PortEdit); }
std::string TForm1::ProxyUserText() { return TextOf(ProxyUserEdit); }
std::string TForm1::ProxyPassText() { return TextOf(ProxyPassEdit); }
