#include "applet/widgets/bitmaps.h"

#include <QCoreApplication>
#include <QPainter>
#include <QString>
#include <map>
#include <utility>

namespace kvgps {
namespace {

// Loaded bitmaps and their keyed copies. They hold Qt pixel data, which must
// go before the application object does, so the application's end frees
// them; a plain pointer keeps them off the list of static destructors.
struct BitmapCache {
  std::map<int, QPixmap> pixmaps;
  std::map<std::pair<int, QRgb>, QImage> keyed;
};
BitmapCache* cache = nullptr;

void FreeCache() {
  delete cache;
  cache = nullptr;
}

BitmapCache& Cache() {
  if (cache == nullptr) {
    cache = new BitmapCache;
    qAddPostRoutine(FreeCache);
  }
  return *cache;
}

}  // namespace

const QPixmap& Bitmap(int number) {
  auto& pixmaps = Cache().pixmaps;
  auto found = pixmaps.find(number);
  if (found != pixmaps.end()) return found->second;
  // A number without a resource stays a null pixmap, so widgets draw nothing
  // for it instead of looking again at every paint.
  QPixmap pixmap;
  if (number >= 0) pixmap.load(QStringLiteral(":/bitmaps/%1.png").arg(number), "PNG");
  return pixmaps.emplace(number, std::move(pixmap)).first->second;
}

QImage Keyed(const QImage& image, QRgb key) {
  // Only an opaque pixel of the key's colour matches; one the PNG already
  // leaves see-through stays so.
  const QRgb opaque_key = key | 0xFF000000u;
  QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < keyed.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x) {
      if (line[x] == opaque_key) line[x] = qRgba(0, 0, 0, 0);
    }
  }
  return keyed;
}

const QImage& KeyedBitmap(int number, QRgb key) {
  const QPixmap& pixmap = Bitmap(number);
  auto& images = Cache().keyed;
  auto found = images.find({number, key});
  if (found != images.end()) return found->second;
  QImage keyed = pixmap.isNull() ? QImage() : Keyed(pixmap.toImage(), key);
  return images.emplace(std::pair{number, key}, std::move(keyed)).first->second;
}

void DrawTransparent(QPainter* painter, QPoint at, int number, QRgb key) {
  const QImage& image = KeyedBitmap(number, key);
  if (!image.isNull()) painter->drawImage(at, image);
}

void Grey(QImage* image) {
  // The colours carry full alpha, so a see-through pixel never counts as black.
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      if (image->pixel(x, y) == kBlack) image->setPixel(x, y, kLightGrey);
    }
  }
}

}  // namespace kvgps
