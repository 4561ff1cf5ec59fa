// Writes the program's icon at the sizes a desktop theme asks for:
//   icon_renditions <icon.png> <folder> <size>...
// gives <folder>/<size>x<size>/apps/fuellfarbe.png for each size. The icon
// is drawn on a 32 x 32 grid in 16 colours; larger renditions repeat its
// pixels so that it keeps that look, smaller ones average them.

#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fputs("usage: icon_renditions <icon.png> <folder> <size>...\n", stderr);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "icon_renditions: %s cannot be read\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "icon_renditions: %s is no size\n", argv[i]);
            return 2;
        }
        const Qt::TransformationMode mode = size >= icon.width() ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage rendition
            = icon.convertToFormat(QImage::Format_ARGB32).scaled(size, size, Qt::IgnoreAspectRatio, mode);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder) || !rendition.save(folder + QStringLiteral("/fuellfarbe.png"))) {
            std::fprintf(stderr, "icon_renditions: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
