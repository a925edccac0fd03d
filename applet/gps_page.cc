/*
 * Builds the GPS page from the kPlaces table through a ControlTable and wires each control to a
 * handler that writes the sheet's settings or calls the engine link. Nothing is read from the
 * engine until the first OnSetActive, which marks the page laid out, fills the lists and sets the
 * switch. Window activations and engine changes do nothing before that point and only refresh
 * after it. Refresh picks one of three layouts, depending on whether the engine is replaying,
 * recording or idle. The remembered model_ and option_ are what SwitchReceiver sends to the engine
 * when the receiver goes on.
 */
#include "applet/gps_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QRadioButton>
#include <QSignalBlocker>
#include <string>
#include <utility>

#include "applet/gps_choices.h"
#include "applet/log_page.h"
#include "applet/receiver_name.h"
#include "applet/sheet.h"
#include "applet/widgets/rule.h"
#include "client/engine_link.h"
#include "client/shared_settings.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// The three displays of the upper rows.
constexpr unsigned kIdle = 1, kRecording = 2, kReplaying = 4;
constexpr unsigned kAlways = ControlTable::kAnyLayout;

using Place = ControlTable::Place;

// Radio button i of a group stands at x = 28 + 68 i.
constexpr QRect Radio(int i, int y) { return QRect(28 + 68 * i, y, 68, 20); }

// Rows that share a rectangle are told apart by their layout bits, such as the switch and the two
// pictures at (8, 8). The sleep and sound pictures are told apart by ShowSleep and ShowSound
// instead.
constexpr Place kPlaces[] = {
    {kControlSwitch, QRect(8, 8, 32, 32), kIdle},
    {kControlReplaying, QRect(8, 8, 32, 32), kReplaying},
    {kControlRecording, QRect(8, 8, 32, 32), kRecording},
    {kControlModel, QRect(52, 4, 184, 20), kIdle},
    {kControlOption, QRect(52, 28, 184, 20), kIdle},
    {kControlSourceName, QRect(52, 4, 184, 20), kRecording | kReplaying},
    {kControlSourceOption, QRect(52, 28, 184, 20), kRecording | kReplaying},
    {kControlGpsRuleTop, QRect(4, 52, 232, 1), kAlways},
    {kControlDms + 0, Radio(0, 56), kAlways},
    {kControlDms + 1, Radio(1, 56), kAlways},
    {kControlDms + 2, Radio(2, 56), kAlways},
    {kControlKmh + 0, Radio(0, 80), kAlways},
    {kControlKmh + 1, Radio(1, 80), kAlways},
    {kControlKmh + 2, Radio(2, 80), kAlways},
    {kControlAwakePicture, QRect(28, 104, 20, 29), kAlways},
    {kControlSleepPicture, QRect(28, 104, 20, 29), kAlways},
    {kControlSleep, QRect(63, 106, 54, 29), kAlways},
    {kControlSoundOffPicture, QRect(144, 106, 24, 24), kAlways},
    {kControlSoundOnPicture, QRect(144, 106, 24, 24), kAlways},
    {kControlSound, QRect(179, 106, 54, 29), kAlways},
    {kControlGpsRuleMap, QRect(4, 140, 232, 1), kAlways},
    {kControlVersionMap, QRect(4, 142, 232, 100), kAlways},
};

// Bitmaps of the page.
constexpr int kSwitchOff = 137, kSwitchOn = 136;
constexpr int kReplayingPicture = 192, kRecordingPicture = 193;
constexpr int kAwakePicture = 144, kSleepPicture = 145;
constexpr int kSoundOnPicture = 166, kSoundOffPicture = 167;
constexpr int kMapBitmap = 135;
// The text height of the lists, buttons and fields, in logical pixels.
constexpr int kTextPixels = 11;

// The radio buttons' texts; button i of the formats stands for FormatDMS
// 2 - i, button i of the units for FormatDist i.
const char16_t* const kFormatTexts[] = {u"d°m's\"", u"d°m.m'", u"d.d°"};
const char16_t* const kUnitTexts[] = {u"Kmh", u"Mph", u"Kts"};

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

// controls_ is declared before the control pointers, so it already exists when the Make calls in
// this initializer list add to it. Reordering the members would break that.
GpsPage::GpsPage()
    : SheetPage(QStringLiteral("GPS")),
      controls_(this, kTextPixels),
      switch_(Make<BitmapToggleButton>(kControlSwitch, kSwitchOff, kSwitchOn,
                                       static_cast<BitmapToggleButton::Listener*>(this))),
      models_(Make<QComboBox>(kControlModel)),
      options_(Make<QComboBox>(kControlOption)),
      source_name_(Make<QLineEdit>(kControlSourceName)),
      source_option_(Make<QLineEdit>(kControlSourceOption)),
      sleep_(Make<QSlider>(kControlSleep, Qt::Horizontal)),
      sound_(Make<QSlider>(kControlSound, Qt::Horizontal)),
      map_(Make<MapPicture>(kControlVersionMap, kMapBitmap, QString())) {
  Make<BitmapPicture>(kControlReplaying, kReplayingPicture);
  Make<BitmapPicture>(kControlRecording, kRecordingPicture);
  Make<BitmapPicture>(kControlAwakePicture, kAwakePicture);
  Make<BitmapPicture>(kControlSleepPicture, kSleepPicture);
  Make<BitmapPicture>(kControlSoundOnPicture, kSoundOnPicture);
  Make<BitmapPicture>(kControlSoundOffPicture, kSoundOffPicture);
  Make<Rule>(kControlGpsRuleTop);
  Make<Rule>(kControlGpsRuleMap);
  for (int i = 0; i < 3; ++i) {
    // The format group's ids run backwards: clicking button 2 (d.d°) stores format_dms 0. The unit
    // group stores its button's own index.
    formats_.addButton(Make<QRadioButton>(kControlDms + i, Text(kFormatTexts[i])), 2 - i);
    units_.addButton(Make<QRadioButton>(kControlKmh + i, Text(kUnitTexts[i])), i);
  }
  connect(&formats_, &QButtonGroup::idClicked, this,
          [this](int format) { sheet()->settings().format_dms = format; });
  connect(&units_, &QButtonGroup::idClicked, this,
          [this](int unit) { sheet()->settings().format_dist = unit; });
  connect(models_, &QComboBox::activated, this, &GpsPage::ModelChosen);
  connect(options_, &QComboBox::activated, this, [this](int index) { option_ = index; });
  for (QSlider* slider : {sleep_, sound_}) {
    // Each slider is a two-position switch. A page step of 1 lets a click on the track move it to
    // the other end.
    slider->setRange(0, 1);
    slider->setPageStep(1);
  }
  connect(sleep_, &QSlider::valueChanged, this, &GpsPage::SleepMoved);
  connect(sound_, &QSlider::valueChanged, this, &GpsPage::SoundMoved);
  source_name_->setReadOnly(true);
  source_option_->setReadOnly(true);
  source_name_->setText(Text(kPlayingLogName));

  // The page paints on white, whatever the desktop's theme.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);
  setAutoFillBackground(true);
  controls_.PlaceAll(scale());
  controls_.ShowLayout(kIdle);
  ShowSleep(0);
  ShowSound(1);
  {
    const QSignalBlocker quiet(sound_);
    sound_->setValue(1);
  }
  models_->setEnabled(false);
  options_->setEnabled(false);
}

GpsPage::~GpsPage() = default;

template <typename W, typename... Args>
W* GpsPage::Make(int id, Args&&... args) {
  // Every control is made at its row of kPlaces. An identifier missing from the table gets
  // ControlTable's empty row.
  return controls_.Make<W>(kPlaces, id, std::forward<Args>(args)...);
}

void GpsPage::SetScale(int scale) {
  SheetPage::SetScale(scale);
  controls_.PlaceAll(scale);
}

void GpsPage::SetMapMarker(const std::optional<MapPosition>& marker) {
  map_marker_ = marker;
  if (marker) {
    map_->SetPosition(marker->lat, marker->lon);
  } else {
    map_->HideMarker();
  }
}

void GpsPage::OnSetActive() {
  if (!laid_out_) {
    laid_out_ = true;
    // Checks the buttons whose ids equal the stored settings, so format_dms 0 checks d.d°.
    formats_.button(sheet()->settings().format_dms)->setChecked(true);
    units_.button(sheet()->settings().format_dist)->setChecked(true);
    FillLists();
    EngineLink* link = sheet()->link();
    switch_->SetState(link != nullptr && link->IsRunning());
    // Sends the switch's state back through SwitchReceiver. An engine that is already running
    // therefore gets the listed model and option selected again, and the lists are enabled to
    // match.
    SwitchReceiver(switch_->state());
    ShowVersion();
    switch_->setFocus();
  }
  Refresh(true);
}

void GpsPage::OnWindowActivated() {
  if (laid_out_) Refresh(false);
}

void GpsPage::OnEngineChanged() {
  if (!laid_out_) return;
  // Another engine may publish other models; nothing is sent to it until
  // the user switches.
  FillLists();
  EngineLink* link = sheet()->link();
  switch_->SetState(link != nullptr && link->IsRunning());
  ShowVersion();
  Refresh(true);
}

void GpsPage::ShowVersion() {
  DWORD build = 0;
  RegKey engine = OpenEngineKey();
  // A missing engine key or an unreadable Build value shows build 0. The cast shows a stored value
  // above 2147483647 as a negative number.
  if (!engine || !ReadRegDword(engine.get(), kBuildValue, &build)) build = 0;
  map_->SetCaption(VersionText(static_cast<int32_t>(build)));
}

void GpsPage::FillLists() {
  // With both lists' signals blocked, clearing and refilling them reaches none of the page's
  // handlers.
  const QSignalBlocker quiet_models(models_), quiet_options(options_);
  models_->clear();
  options_->clear();
  model_ = -1;
  option_ = -1;
  EngineLink* link = sheet()->link();
  RegKey engine = OpenEngineKey();
  if (link == nullptr || !engine) return;
  std::u16string device, option;
  ReadRegText(engine.get(), kDeviceValue.name, kDeviceValue.max_bytes, &device);
  ReadRegText(engine.get(), kOptionValue.name, kOptionValue.max_bytes, &option);
  const int count = GetPublishedModelCount();
  for (int i = 0; i < count; ++i) {
    const std::u16string name = GetPublishedModelName(i);
    models_->addItem(Text(name));
    // The first published model whose name equals the engine's stored device is selected. When
    // none matches, model_ stays -1, no model shows and the option list stays empty.
    if (model_ < 0 && name == device) model_ = i;
  }
  models_->setCurrentIndex(model_);
  if (model_ < 0) return;
  const int options = link->OptionCount(model_);
  for (int i = 0; i < options; ++i) {
    std::u16string name;
    link->OptionName(model_, i, &name);
    options_->addItem(Text(name));
    if (option_ < 0 && name == option) option_ = i;
  }
  // A stored option that is not among the model's options falls back to the first. With no options
  // at all, the list shows nothing while option_ is still 0.
  if (option_ < 0) option_ = 0;
  options_->setCurrentIndex(options > 0 ? option_ : -1);
}

void GpsPage::ModelChosen(int index) {
  // This runs only on the user's choice, so the option selection becomes the engine's default for
  // that model rather than the option the engine last used.
  model_ = index;
  const QSignalBlocker quiet(options_);
  options_->clear();
  EngineLink* link = sheet()->link();
  if (link == nullptr || index < 0) return;
  const int count = link->OptionCount(index);
  std::u16string preferred;
  link->DefaultOption(index, &preferred);
  QStringList names;
  for (int i = 0; i < count; ++i) {
    std::u16string name;
    link->OptionName(index, i, &name);
    names.append(Text(name));
  }
  options_->addItems(names);
  option_ = ChooseModelOption(names, Text(preferred));
  options_->setCurrentIndex(count > 0 ? option_ : -1);
  options_->setEnabled(count > 0);
}

void GpsPage::Refresh(bool full) {
  EngineLink* link = sheet()->link();
  if (full) {
    // The sliders are read from the engine only on a full refresh. Awake (1) needs an engine with
    // sleep mode off, while sound shows on (1) without an engine or when its sound mode is on.
    ShowSleep(link != nullptr && !link->GetSleepMode() ? 1 : 0);
    ShowSound(link == nullptr || link->GetSoundMode() ? 1 : 0);
  }
  if (link == nullptr) {
    // No engine: the switch is off and nothing can be chosen.
    controls_.ShowLayout(kIdle);
    switch_->SetState(false);
    // Passing true, as if the receiver were on, leaves both lists disabled.
    EnableLists(true);
    return;
  }
  std::u16string name, option;
  sheet()->ReceiverName(&name, &option);
  // Replaying is checked before recording, so an engine that reports both shows the replay layout,
  // with the replayed log's title as the option.
  if (link->IsPlaying()) {
    switch_->setEnabled(false);
    models_->setEnabled(false);
    options_->setEnabled(false);
    controls_.ShowLayout(kReplaying);
    source_name_->setText(Text(name));
    source_option_->setText(ReplayedTitle(full));
  } else if (link->IsRecording()) {
    switch_->setEnabled(false);
    models_->setEnabled(false);
    options_->setEnabled(false);
    controls_.ShowLayout(kRecording);
    source_name_->setText(Text(name));
    source_option_->setText(Text(option));
  } else {
    controls_.ShowLayout(kIdle);
    switch_->setEnabled(true);
    const bool on = link->IsRunning();
    switch_->SetState(on);
    // Only a full refresh puts the lists back to the remembered model_ and option_. A window
    // activation leaves them as they are.
    if (full) {
      models_->setCurrentIndex(model_);
      options_->setCurrentIndex(options_->count() > 0 ? option_ : -1);
    }
    EnableLists(on);
  }
}

QString GpsPage::ReplayedTitle(bool compare_with_engine) const {
  const QString log = QStringLiteral("Log");
  // Falls back to "Log" in three cases. First, when there is no Log page. Second, on a window
  // activation, when the page's selected title is empty. Third, on a full refresh, when the
  // engine's shared log location lacks a path or file, or names a file other than the Log page's
  // selection (compared without case).
  if (log_page_ == nullptr) return log;
  const QString listed = log_page_->selected_title();
  if (!compare_with_engine) return listed.isEmpty() ? log : listed;
  std::u16string path, file;
  ReadSharedLogLocation(&path, &file);
  const std::u16string selected = log_page_->selected_file();
  if (path.empty() || file.empty() || selected.empty() ||
      Text(file).compare(Text(selected), Qt::CaseInsensitive) != 0) {
    return log;
  }
  return listed;
}

void GpsPage::ToggleChanged(bool on) { SwitchReceiver(on); }

void GpsPage::SwitchReceiver(bool on) {
  EngineLink* link = sheet()->link();
  if (link == nullptr) {
    switch_->SetState(false);
    on = false;
  } else {
    // The wait cursor covers the engine calls and is restored on every path through this branch.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A failed selection turns the request into off, so SetRunning(false) is what gets sent and
    // the switch shows off.
    if (on && !link->SelectDevice(model_, option_)) {
      switch_->SetState(false);
      on = false;
    }
    if (!link->SetRunning(on)) {
      // The engine kept its state: the switch shows it.
      on = !on;
      switch_->SetState(on);
    }
    if (!on) link->StopPeriodicNotification();
    QApplication::restoreOverrideCursor();
  }
  EnableLists(on);
}

void GpsPage::EnableLists(bool receiver_on) {
  models_->setEnabled(models_->count() > 0 && !receiver_on);
  options_->setEnabled(options_->count() > 0 && !receiver_on);
}

void GpsPage::ShowSleep(int position) {
  {
    // The blocker keeps this programmatic move from calling SleepMoved and sending a mode to the
    // engine.
    const QSignalBlocker quiet(sleep_);
    sleep_->setValue(position);
  }
  // Exactly one of the two pictures sharing the place shows: awake at 1, asleep at 0.
  controls_.control(kControlAwakePicture)->setVisible(position == 1);
  controls_.control(kControlSleepPicture)->setVisible(position == 0);
}

void GpsPage::ShowSound(int position) {
  {
    const QSignalBlocker quiet(sound_);
    sound_->setValue(position);
  }
  controls_.control(kControlSoundOnPicture)->setVisible(position == 1);
  controls_.control(kControlSoundOffPicture)->setVisible(position == 0);
}

void GpsPage::SleepMoved(int position) {
  ShowSleep(position);
  // At 1 the engine keeps the machine awake: sleep mode off.
  if (EngineLink* link = sheet()->link()) link->SetSleepMode(position == 0);
}

void GpsPage::SoundMoved(int position) {
  ShowSound(position);
  if (EngineLink* link = sheet()->link()) link->SetSoundMode(position == 1);
}

void GpsPage::mouseReleaseEvent(QMouseEvent* event) {
  // Both limits are in page pixels, so the rule holds at every scale.
  const double y = event->position().y();
  // The top limit uses integer division by the scale. At scale 2, y 286 gives 143 and passes,
  // while y 285 gives 142 and does not. The bottom strip is 10 times the scale in pixels high.
  if (static_cast<int>(y) / scale() > kTapTop && y < height() - kNoCloseStrip * scale()) {
    // The close goes to the sheet's command window as a posted WM_COMMAND with IDOK, and the event
    // still reaches the base page afterwards.
    PostMessageW(sheet()->command_window(), WM_COMMAND, IDOK, 0);
  }
  SheetPage::mouseReleaseEvent(event);
}

}  // namespace kvgps
