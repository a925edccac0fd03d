// The applet's bitmaps, and the two drawing rules the widgets share: the
// blit that treats one colour as transparent, and greying.
//
// Bitmaps are PNG resources named by their resource number
// (":/bitmaps/135.png"). Each is loaded at its first use and kept until the
// application ends, so widgets refer to them and never copy or free them.
// Everything here runs on the user-interface thread only.
#ifndef KVGPS_APPLET_WIDGETS_BITMAPS_H_
#define KVGPS_APPLET_WIDGETS_BITMAPS_H_

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRgb>

class QPainter;

namespace kvgps {

// Colours the widgets' rules name.
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kLightGrey = qRgb(192, 192, 192);
// The colour around the large digits' segments, skipped when they are drawn.
constexpr QRgb kDigitKey = qRgb(128, 0, 0);

// A resource number for "no bitmap" where a widget's bitmap is optional.
constexpr int kNoBitmap = -1;

// The bitmap with this resource number, or a null pixmap when the program
// has none by that number.
const QPixmap& Bitmap(int number);

// The same bitmap as an image with every pixel of colour `key` made fully
// transparent; made once per number and key. Null when there is no bitmap.
const QImage& KeyedBitmap(int number, QRgb key);

// A copy of `image` with every opaque pixel of colour `key` made fully
// transparent, ready to draw over another picture.
QImage Keyed(const QImage& image, QRgb key);

// Draws bitmap `number` with its top-left corner at `at`, leaving the
// target as it is wherever the bitmap has the colour `key`.
void DrawTransparent(QPainter* painter, QPoint at, int number, QRgb key);

// Greys a picture as disabled widgets show: every black pixel becomes light
// grey, every other colour stays.
void Grey(QImage* image);

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_BITMAPS_H_
