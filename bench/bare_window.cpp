// A bare Qt Widgets window, what every Qt program's start costs at least:
// the application, one widget of the main window's size filled red (so
// that bench/start-probe.c sees its first frame), shown.
#include <QApplication>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(260, 290);
    window.show();
    return application.exec();
}
