// Saves a PNG of a part of the screen of the display it runs on (for scripts/screenshot).
// Usage: tarnwick_screen_grab OUT.png X Y WIDTH HEIGHT
// Waits up to ten seconds for the part to show more than one colour, i.e. for a window there.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

bool Blank(const QImage& image) {
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.png X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap shot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    shot = screen->grabWindow(0, x, y, width, height);
    if (!shot.isNull() && !Blank(shot.toImage())) break;
    QThread::msleep(100);
  }
  if (shot.isNull() || Blank(shot.toImage())) {
    std::fprintf(stderr, "%s: nothing on the screen at %d,%d\n", argv[0], x, y);
    return 1;
  }
  // Let the window finish painting before the grab that is kept.
  QThread::msleep(500);
  shot = screen->grabWindow(0, x, y, width, height);
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
