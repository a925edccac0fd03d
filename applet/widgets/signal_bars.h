// The signal strength of the receiver's 12 channels as bars in equal cells:
// a light grey outline per cell, a bar whose height follows the signal-to-
// noise ratio (50 dB-Hz and more fill it), red for a satellite used in the
// fix and light grey otherwise, and the PRN in small digits at its foot.
//
// A cell is a twelfth of the width; a window too narrow for cells wider than
// 4 pixels shows nothing, and the PRN needs cells wider than 6 pixels in a
// window taller than 14.
#ifndef KVGPS_APPLET_WIDGETS_SIGNAL_BARS_H_
#define KVGPS_APPLET_WIDGETS_SIGNAL_BARS_H_

#include <array>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class SignalBars : public LogicalWidget {
 public:
  static constexpr int kChannels = 12;

  explicit SignalBars(QWidget* parent = nullptr);

  // Ignored for a channel outside 0 to 11. `used` is 1 for a satellite in
  // the fix. Repaints that channel's cell only.
  void SetChannel(int channel, int prn, int snr, int used);
  void ClearAll();

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Channel {
    int prn = 0;
    int snr = 0;
    int used = 0;
  };

  int CellWidth() const;
  QRect Cell(int channel) const;
  void DrawCell(QPainter* painter, int channel) const;

  std::array<Channel, kChannels> channels_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_SIGNAL_BARS_H_
