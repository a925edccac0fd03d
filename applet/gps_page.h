// The GPS page: the receiver model and its option (its port or city), the
// receiver switch, the coordinate format and speed unit the Status page
// shows, the engine's sleep and sound modes, and the program's version on a
// map whose marker the Status page moves.
//
// The model list is what the engine publishes; options come from the engine
// for the model chosen. What the lists select reaches the engine only when
// the receiver is switched on: the switch sends the selection, then the
// switch itself, and springs back when the engine refuses either. While a
// log is recorded or replayed the switch and lists give way to a picture of
// that and the receiver's name, so the receiver cannot be switched here.
//
// A tap on the map (below the page's middle rule, above a 10-pixel strip
// at the bottom) closes the applet, as OK does.
#ifndef KVGPS_APPLET_GPS_PAGE_H_
#define KVGPS_APPLET_GPS_PAGE_H_

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <optional>

#include "applet/control_table.h"
#include "applet/sheet_page.h"
#include "applet/status_logic.h"
#include "applet/widgets/bitmap_picture.h"
#include "applet/widgets/bitmap_toggle_button.h"
#include "applet/widgets/map_picture.h"

namespace kvgps {

class LogPage;

// The page's controls by their dialog identifiers.
enum GpsControl : int {
  kControlModel = 1000,
  kControlOption = 1001,
  kControlSwitch = 1009,
  kControlDms = 1012,  // the first of three coordinate formats, 1012 to 1014
  kControlKmh = 1015,  // the first of three speed units, 1015 to 1017
  kControlGpsRuleTop = 1018,
  kControlGpsRuleMap = 1019,
  kControlAwakePicture = 1022,
  kControlSleepPicture = 1023,
  kControlSleep = 1024,
  kControlSound = 1026,
  kControlVersionMap = 1028,
  kControlSoundOnPicture = 1030,
  kControlSoundOffPicture = 1031,
  kControlReplaying = 1035,
  kControlRecording = 1036,
  kControlSourceName = 1039,
  kControlSourceOption = 1040,
};

class GpsPage : public SheetPage, private BitmapToggleButton::Listener {
 public:
  // A tap closes the applet only between this line and a strip of this
  // height at the bottom, in page pixels.
  static constexpr int kTapTop = 142;
  static constexpr int kNoCloseStrip = 10;

  GpsPage();
  ~GpsPage() override;

  // The page whose selected log names a replay.
  void set_log_page(const LogPage* page) { log_page_ = page; }

  // The current position on the page's map; empty when the marker is off.
  const std::optional<MapPosition>& map_marker() const { return map_marker_; }
  void SetMapMarker(const std::optional<MapPosition>& marker);

  QWidget* control(int id) const { return controls_.control(id); }
  BitmapToggleButton* receiver_switch() const { return switch_; }
  QComboBox* model_list() const { return models_; }
  QComboBox* option_list() const { return options_; }
  int selected_model() const { return model_; }
  int selected_option() const { return option_; }
  QString version_text() const { return map_->caption(); }

  void SetScale(int scale) override;
  void OnSetActive() override;
  void OnWindowActivated() override;
  void OnEngineChanged() override;
  bool ShowsContent() const override { return laid_out_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  template <typename W, typename... Args>
  W* Make(int id, Args&&... args);
  // Fills both lists from the engine and selects what it last used.
  void FillLists();
  // The version text on the map, with the engine's build.
  void ShowVersion();
  // The refresh at every activation (`full`) or window activation.
  void Refresh(bool full);
  void ModelChosen(int index);
  void ToggleChanged(bool on) override;
  // Switches the receiver on or off as the switch asks; the switch shows
  // what the engine did.
  void SwitchReceiver(bool on);
  void EnableLists(bool receiver_on);
  void ShowSleep(int position);
  void ShowSound(int position);
  void SleepMoved(int position);
  void SoundMoved(int position);
  QString ReplayedTitle(bool compare_with_engine) const;

  ControlTable controls_;
  BitmapToggleButton* switch_;
  QComboBox* models_;
  QComboBox* options_;
  QLineEdit* source_name_;
  QLineEdit* source_option_;
  QSlider* sleep_;
  QSlider* sound_;
  MapPicture* map_;
  QButtonGroup formats_;
  QButtonGroup units_;
  const LogPage* log_page_ = nullptr;
  std::optional<MapPosition> map_marker_;
  int model_ = -1;
  int option_ = -1;
  bool laid_out_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_GPS_PAGE_H_
