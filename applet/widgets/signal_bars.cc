/*
 * Paints twelve signal cells, each a twelfth of the logical width. SetChannel stores a channel's
 * PRN, SNR and used flag and repaints only that cell's column while cells are drawable. Draw fills
 * white, then hands each cell that meets the dirty rectangle to DrawCell. DrawCell draws the grey
 * outline, then the bar, then the PRN digits over it.
 */
#include "applet/widgets/signal_bars.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kSmallDigitZero = 148;
constexpr int kMinCell = 5;  // narrower cells draw nothing
constexpr int kMinCellForPrn = 7;
constexpr int kMinHeightForPrn = 15;
constexpr int kFullBarSnr = 50;
constexpr QRgb kUsedBar = qRgb(255, 0, 0);

// A rectangle given by its edges with the right and bottom ones outside it,
// as the cells' arithmetic counts them.
QRect Edges(int left, int top, int right, int bottom) {
  // For example, Edges(20, 0, 38, 30) covers x 20 to 37 and y 0 to 29, so it is 18 by 30 pixels.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void DrawOutline(QPainter* painter, const QRect& r, QRgb colour) {
  painter->fillRect(r.left(), r.top(), r.width(), 1, QColor(colour));
  painter->fillRect(r.left(), r.bottom(), r.width(), 1, QColor(colour));
  painter->fillRect(r.left(), r.top(), 1, r.height(), QColor(colour));
  painter->fillRect(r.right(), r.top(), 1, r.height(), QColor(colour));
}

}  // namespace

SignalBars::SignalBars(QWidget* parent) : LogicalWidget(parent) {}

int SignalBars::CellWidth() const { return LogicalSize().width() / kChannels; }

QRect SignalBars::Cell(int channel) const {
  // The last two columns of a cell keep the cells apart.
  const int w = CellWidth();
  // With a width of 240, w is 20, so channel 1 spans x 20 to 37 and columns 38 and 39 stay blank.
  return Edges(channel * w, 0, channel * w + w - 2, LogicalSize().height());
}

void SignalBars::SetChannel(int channel, int prn, int snr, int used) {
  if (channel < 0 || channel >= kChannels) return;
  channels_[channel] = Channel{prn, snr, used};
  if (CellWidth() >= kMinCell) {
    UpdateLogical(QRect(channel * CellWidth(), 0, CellWidth(), LogicalSize().height()));
  } else {
    // Below kMinCell, Draw blanks the whole window, so the whole window is asked for.
    update();
  }
}

void SignalBars::ClearAll() {
  channels_.fill(Channel{});
  update();
}

void SignalBars::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

void SignalBars::Draw(QImage* surface, const QRect& dirty) {
  surface->fill(kWhite);
  if (CellWidth() < kMinCell) return;
  QPainter painter(surface);
  for (int i = 0; i < kChannels; ++i) {
    if (Cell(i).intersects(dirty)) DrawCell(&painter, i);
  }
}

void SignalBars::DrawCell(QPainter* painter, int channel) const {
  const Channel& c = channels_[channel];
  const QRect cell = Cell(channel);
  const int bottom = cell.bottom() + 1;
  const int usable = std::max(LogicalSize().height() - 2, 1);
  DrawOutline(painter, cell, kLightGrey);

  const bool shown = isEnabled() && c.snr >= 1 && c.snr <= 100;
  if (shown) {
    // With a height of 30, usable is 28. An SNR of 25 gives 28 * 25 / 50 = 14, so top = 30 - 14 -
    // 1 = 15, and the bar fills rows 15 to 28 inside the outline. An SNR above 50 is capped at
    // full height.
    const int top = bottom - usable * std::min(c.snr, kFullBarSnr) / kFullBarSnr - 1;
    painter->fillRect(Edges(cell.left() + 1, top, cell.right(), bottom - 1),
                      QColor(c.used == 1 ? kUsedBar : kLightGrey));
  }

  // The PRN reads downwards at the foot of the bar, over it.
  if (CellWidth() >= kMinCellForPrn && LogicalSize().height() >= kMinHeightForPrn && c.prn >= 1 &&
      c.prn <= 99) {
    char prn[4];
    std::snprintf(prn, sizeof prn, "%02d", c.prn);
    // A leading zero is skipped: PRN 7 draws only its 7 in the lower slot, bottom - 8, with the
    // tens slot at bottom - 15 left empty.
    if (prn[0] != '0') {
      DrawTransparent(painter, QPoint(cell.left() + 1, bottom - 15), kSmallDigitZero + prn[0] - '0',
                      kWhite);
    }
    DrawTransparent(painter, QPoint(cell.left() + 1, bottom - 8), kSmallDigitZero + prn[1] - '0',
                    kWhite);
  }
}

}  // namespace kvgps
