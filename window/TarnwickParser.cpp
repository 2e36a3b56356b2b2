// The program block: the application, the one window, the message loop until it is closed.
#include <curl/curl.h>

#include <QApplication>

#include "window/Main.h"

int main(int argc, char* argv[]) {
  (void)argc;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int code = 0;
  {
    // No command line is read: Qt sees the program's name only.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    Form1 = new TForm1;
    Form1->show();
    code = application.exec();
    delete Form1;
    Form1 = nullptr;
  }
  curl_global_cleanup();
  return code;
}
