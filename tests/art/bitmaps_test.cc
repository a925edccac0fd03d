// The applet's bitmaps as its widgets load them, from the program's compiled
// resources: their sizes, the key colours their blits treat as transparent,
// and a world map whose pixels agree with the map picture's marker.
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <gtest/gtest.h>

#include "engine/devices/city_table.h"

namespace kvgps {
namespace {

QImage Load(int number) {
  return QImage(QStringLiteral(":/bitmaps/%1.png").arg(number));
}

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kDigitKey = 0xFF800000;  // RGB(128, 0, 0)
constexpr QRgb kFixKey = 0xFFFF0000;    // RGB(255, 0, 0)
constexpr QRgb kNoKey = 0;              // the map: blitted whole

struct Family {
  int first, last;
  int width, height;
  bool at_most;      // the size is the room the widget leaves, not fixed
  QRgb key;          // background = the colour the widget's blit skips
  bool black_ink;    // greyed by the widget: every pixel is key or black
};

// The first group's sizes are fixed by the widgets that draw them. Icons sit
// at (6, 2) of a 124 x 28 digit display whose three digits start at x 42;
// units at the digits' right end, x 81, from the top.
constexpr Family kFamilies[] = {
    {100, 115, 13, 23, false, kDigitKey, true},  // digits 0-9, -, ., N S E W
    {135, 135, 232, 100, false, kNoKey, false},  // world map
    {142, 142, 50, 50, false, kWhite, false},    // compass rose
    {148, 159, 4, 6, false, kWhite, true},       // small digits, colon, dash
    {160, 160, 72, 72, false, kWhite, false},    // sky
    {161, 163, 16, 16, false, kFixKey, false},   // fix quality
    {164, 164, 18, 18, false, kWhite, false},    // position marker
    {180, 187, 64, 16, false, kWhite, false},    // activity frames
    {133, 133, 36, 26, true, kDigitKey, true},   // satellites icon
    {139, 139, 36, 26, true, kDigitKey, true},   // speed icon
    {165, 165, 43, 28, true, kWhite, true},      // degree mark
    {177, 179, 43, 28, true, kWhite, true},      // km/h, mph, knots
    {136, 137, 32, 32, false, kWhite, false},    // receiver switch, on and off
    {144, 145, 20, 29, false, kWhite, false},    // sleep mode: awake, may sleep
    {166, 167, 24, 24, false, kWhite, false},    // sound on, off
    {192, 193, 32, 32, false, kWhite, false},    // replaying, recording
    // The Log page's command buttons, each face the size of its control.
    {175, 176, 44, 46, false, kWhite, false},
    {188, 189, 44, 46, false, kWhite, false},
    {191, 191, 44, 46, false, kWhite, false},
    {195, 197, 44, 46, false, kWhite, false},
    {199, 199, 44, 46, false, kWhite, false},
    {201, 202, 44, 46, false, kWhite, false},
    {204, 206, 44, 46, false, kWhite, false},
};

TEST(Bitmaps, EachHasItsSizeAndKeyedBackground) {
  for (const Family& f : kFamilies) {
    for (int n = f.first; n <= f.last; ++n) {
      SCOPED_TRACE(n);
      const QImage img = Load(n);
      ASSERT_FALSE(img.isNull()) << "no resource :/bitmaps/" << n << ".png";
      if (f.at_most) {
        EXPECT_LE(img.width(), f.width);
        EXPECT_LE(img.height(), f.height);
      } else {
        EXPECT_EQ(img.width(), f.width);
        EXPECT_EQ(img.height(), f.height);
      }
      if (f.key != kNoKey) {
        EXPECT_EQ(img.pixel(0, 0), f.key);
      }
      if (!f.black_ink) continue;
      int ink = 0;
      for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
          const QRgb c = img.pixel(x, y);
          ASSERT_TRUE(c == f.key || c == kBlack) << "pixel " << x << "," << y;
          ink += c == kBlack;
        }
      }
      EXPECT_GT(ink, 0);
    }
  }
}

// The map picture's placement on a 232-pixel map, integer arithmetic
// truncating toward zero; positions in 1/100000 degree.
QPoint MapPoint(int32_t lat, int32_t lon) {
  const int half = 232 / 2, quarter = half / 2;
  return QPoint(half + (half * (lon / 10000)) / 1800, quarter - (quarter * (lat / 10000)) / 900);
}

// Land and shore are greens, the sea blue.
bool IsLand(QRgb c) { return qGreen(c) > qBlue(c); }

TEST(WorldMap, EverySimulatorCityIsOnLand) {
  const QImage map = Load(135);
  ASSERT_FALSE(map.isNull());
  for (int i = 0; i < kInLocoIndex; ++i) {
    const City& city = kCityTable[i];
    const QPoint p = MapPoint(city.lat, city.lon);
    SCOPED_TRACE(QString::fromUtf16(city.name).toStdString());
    ASSERT_TRUE(map.rect().contains(p)) << p.x() << "," << p.y();
    EXPECT_TRUE(IsLand(map.pixel(p))) << p.x() << "," << p.y();
  }
}

TEST(WorldMap, OpenOceansAreSea) {
  struct Place { int32_t lat, lon; };
  const Place kOceans[] = {
      {0, -16000000},         // central Pacific
      {3500000, -4000000},    // North Atlantic
      {-3000000, -1500000},   // South Atlantic
      {-2000000, 8000000},    // Indian Ocean
      {-4000000, 16000000},   // Tasman Sea
      {100000, -100000},      // Gulf of Guinea: the pixel both seams at 0 share
  };
  const QImage map = Load(135);
  ASSERT_FALSE(map.isNull());
  for (const Place& at : kOceans) {
    const QPoint p = MapPoint(at.lat, at.lon);
    EXPECT_FALSE(IsLand(map.pixel(p))) << at.lat << "," << at.lon;
  }
}

}  // namespace
}  // namespace kvgps
