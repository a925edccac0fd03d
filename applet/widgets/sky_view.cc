#include "applet/widgets/sky_view.h"

#include <QPainter>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kSmallDigitZero = 148;  // bitmaps 148 to 157: "0" to "9", 4 x 6
constexpr QRgb kBackgroundKey = qRgb(1, 1, 1);
// The zenith's point on the background, which draws its horizon rings
// around it: the sky's east and south reach past the 72-pixel picture.
constexpr QPointF kZenith(50.0, 50.0);

void DrawSmallDigit(QPainter* painter, char digit, QPoint at) {
  if (digit >= '0' && digit <= '9') {
    DrawTransparent(painter, at, kSmallDigitZero + (digit - '0'), kWhite);
  }
}

}  // namespace

SkyView::SkyView(int background, QWidget* parent)
    : LogicalWidget(parent), background_(background) {}

void SkyView::SetSatellite(int channel, int prn, int azimuth, int elevation) {
  if (channel < 0 || channel >= kChannels) return;
  if ((azimuth == 0 && elevation == 0) || prn == 0) return;
  // The receiver's numbers reach us from another process: 64-bit steps keep
  // any of them from overflowing.
  const int64_t screen_angle = (static_cast<int64_t>(azimuth) - 90) % 360;
  const double radians = screen_angle * 3.14159265358979 * (1.0 / 180);
  const int64_t radius = (90 - static_cast<int64_t>(elevation)) >> 1;
  channels_[channel].prn = prn;
  channels_[channel].point = QPoint(static_cast<int>(std::cos(radians) * radius + kZenith.x()),
                                    static_cast<int>(std::sin(radians) * radius + kZenith.y()));
}

void SkyView::ClearAll() { channels_.fill(Channel{}); }

void SkyView::Draw(QImage* surface, const QRect&) {
  surface->fill(kWhite);
  const QSize sky = Bitmap(background_).size();
  if (sky.isEmpty()) return;
  QPainter painter(surface);
  painter.setClipRect(QRect(QPoint(0, 0), sky));
  DrawTransparent(&painter, QPoint(0, 0), background_, kBackgroundKey);
  // Points off the picture by more than a PRN's width draw nothing; testing
  // first keeps a peer's absurd elevations away from the painter.
  const QRect reach = QRect(QPoint(0, 0), sky).adjusted(-8, -8, 8, 8);
  for (const Channel& channel : channels_) {
    if (channel.prn == 0 || !reach.contains(channel.point)) continue;
    // One digit is centred on the point; two stand either side of it.
    char prn[16];
    std::snprintf(prn, sizeof prn, "%02d", channel.prn);
    const QPoint at = channel.point - QPoint(0, 3);
    if (prn[0] == '0') {
      DrawSmallDigit(&painter, prn[1], at - QPoint(2, 0));
    } else {
      DrawSmallDigit(&painter, prn[0], at - QPoint(4, 0));
      DrawSmallDigit(&painter, prn[1], at);
    }
  }
}

}  // namespace kvgps
