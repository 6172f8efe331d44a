// Renders the program's icon (vuo-hdr-wenda.svg) at the hicolor sizes
// desktops ask for, into hicolor/<N>x<N>/apps/ beside the source; the PNGs
// are kept in the repository. Build and run: cmake --build build --target render-icons
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: render_icons ICON.svg\n", stderr);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QFileInfo info(source);
    const QDir folder = info.dir();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = QStringLiteral("hicolor/%1x%1/apps/%2.png").arg(size).arg(info.completeBaseName());
        folder.mkpath(QFileInfo(folder.filePath(path)).path());
        if (!image.save(folder.filePath(path))) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
