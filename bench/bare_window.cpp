// A bare Qt Widgets window, what a Qt program's start costs at least: the
// application and one widget of the main window's size filled red (so that
// bench/start-probe.c sees its first frame), shown, with one line of text
// on it: a window without any text never loads a font, which every window
// with a caption or a button pays for. `--no-text` leaves the text out.
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    const bool text = !(argc > 1 && std::strcmp(argv[1], "--no-text") == 0);
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(260, 290);
    if (text) {
        auto* label = new QLabel(QStringLiteral("A bare window"), &window);
        label->move(10, 200);
    }
    window.show();
    return application.exec();
}
