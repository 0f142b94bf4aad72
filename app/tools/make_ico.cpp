// Build step: draws one of the product's SVG pictures into the file format its reader needs:
// the window icon the runner shows (.ico) or the logo the home page loads (.png).
//   make_ico <picture.svg> <out.ico|out.png> [width height]
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: make_ico <picture.svg> <out.ico|out.png> [width height]\n");
    return 2;
  }
  const int width = argc == 5 ? std::atoi(argv[3]) : 256;
  const int height = argc == 5 ? std::atoi(argv[4]) : 256;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    std::fprintf(stderr, "make_ico: the size must be 1 to 4096 pixels a side\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
  if (!renderer.isValid()) {
    std::fprintf(stderr, "make_ico: %s is not a readable SVG\n", argv[1]);
    return 1;
  }
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  const QString out = QString::fromLocal8Bit(argv[2]);
  QImageWriter writer(out, out.endsWith(".png") ? "png" : "ico");
  if (!writer.write(image)) {
    std::fprintf(stderr, "make_ico: %s: %s\n", argv[2], qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
