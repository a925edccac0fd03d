#include "applet/widgets/map_picture.h"

#include <QFont>
#include <QPainter>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kMarker = 164;
constexpr int kCaptionHeight = 12;
constexpr int kCaptionFontPixels = 10;

}  // namespace

QPoint MapPicture::Project(int32_t latitude, int32_t longitude, int map_width) {
  // 64-bit, so no position a peer sends can overflow; C++ division truncates
  // toward zero, as the map's arithmetic wants.
  const int64_t half = map_width / 2;
  const int64_t quarter = half / 2;
  const int64_t x = half + (half * (longitude / 10000)) / 1800;
  const int64_t y = quarter - (quarter * (latitude / 10000)) / 900;
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

MapPicture::MapPicture(int map, const QString& caption, QWidget* parent)
    : LogicalWidget(parent), map_(map), caption_(caption) {}

void MapPicture::SetPosition(int32_t latitude, int32_t longitude) {
  const QPoint point = Project(latitude, longitude, Bitmap(map_).width());
  // A marker shown again at the point it left must appear too.
  if (shown_ && point == marker_) return;
  UpdateLogical(MarkerRect());
  marker_ = point;
  shown_ = true;
  UpdateLogical(MarkerRect());
}

void MapPicture::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

void MapPicture::HideMarker() {
  if (!shown_) return;
  UpdateLogical(MarkerRect());
  shown_ = false;
}

QRect MapPicture::MarkerRect() const {
  if (!shown_) return QRect();
  const QSize size = Bitmap(kMarker).size();
  return QRect(marker_ - QPoint(size.width() / 2, size.height() / 2), size);
}

void MapPicture::Draw(QImage* surface, const QRect&) {
  // The picture is the map's size; a marker near its edge is cut there, and
  // whatever of the window lies beyond it stays white.
  const QSize map = Bitmap(map_).size();
  surface->fill(kWhite);
  QPainter painter(surface);
  painter.setClipRect(QRect(QPoint(0, 0), map));
  DrawTransparent(&painter, QPoint(0, 0), map_, kWhite);
  if (!caption_.isEmpty()) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif, QFont::NoAntialias);
    font.setPixelSize(kCaptionFontPixels);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, map.height() - kCaptionHeight, map.width() - 1, kCaptionHeight),
                     Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, caption_);
  }
  if (shown_) DrawTransparent(&painter, MarkerRect().topLeft(), kMarker, kWhite);
}

}  // namespace kvgps
