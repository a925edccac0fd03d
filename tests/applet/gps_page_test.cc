// The GPS page against a real engine: the receiver switched on and off from
// the page (the Simulator, and a receiver on a pseudo terminal), a refused
// switch springing back, the lists' choice reaching the engine only with the
// switch, units the Status page follows, the option a chosen model starts
// with, and the page's places, pictures and taps.
#include "applet/gps_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "applet/applet_app.h"
#include "applet/gps_choices.h"
#include "applet/sheet_settings.h"
#include "applet/status_page.h"
#include "applet/widgets/bitmap_picture.h"
#include "client/shared_settings.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "tests/applet/live_sheet.h"
#include "tests/common/pty_receiver.h"

namespace kvgps {
namespace {

// With no preferred text the last option ending in "M1:" wins: in `ports`, COM1: at 0 and
// Bluetooth COM1: at 2 both end so, giving 2. A preferred text matching none falls back the same
// way, and with no "M1:" option at all, or no options, the answer is 0.
TEST(GpsChoicesTest, AChosenModelStartsWithThePreferredOrTheLastM1Option) {
  const QStringList ports = {"COM1:", "COM2:", "Bluetooth COM1:"};
  const struct {
    QStringList options;
    QString preferred;
    int expected;
  } cases[] = {
      {ports, "", 2},       // the last ending in "M1:"
      {ports, "com2", 1},   // the preferred one, whatever its case
      {ports, "COM", 2},    // every one matches: the last
      {ports, "GPS port", 2},  // matches none: as without one
      {{"COM3:", "COM4:"}, "", 0},
      {{}, "", 0},
      {{"GPS port (COM5:)", "COM1:"}, "gps PORT", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseModelOption(c.options, c.preferred), c.expected)
        << c.options.join(",").toStdString() << " preferring " << c.preferred.toStdString();
  }
}

// The build number is appended as given after the fixed text, zero and negative values included.
TEST(GpsChoicesTest, VersionTextCarriesTheEnginesBuild) {
  EXPECT_EQ(VersionText(364), QStringLiteral("V2.06 284/364"));
  EXPECT_EQ(VersionText(0), QStringLiteral("V2.06 284/0"));
  EXPECT_EQ(VersionText(-1), QStringLiteral("V2.06 284/-1"));
}

// "$body*CS" with its checksum, as a receiver sends it.
std::string Sentence(const std::string& body) {
  // The checksum is the XOR of every byte between "$" and "*", printed as two uppercase hex
  // digits; the 8-byte tail holds "*XX\r\n" and its NUL. For the body "A", sum is 0x41 and the
  // sentence is "$A*41\r\n".
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

class GpsPageTest : public testing::LiveSheetTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    // The stored settings name the GPS page as their page.
    ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kGpsPage}));
  }

  // A linear search over the engine's published models; -1 when the name is not among them, which
  // the tests stop on with ASSERT_GE.
  static int ModelIndex(const std::u16string& name) {
    for (int i = 0; i < GetPublishedModelCount(); ++i) {
      if (GetPublishedModelName(i) == name) return i;
    }
    return -1;
  }

  // The read's result is ignored, so a value that is missing or cannot be read comes back as an
  // empty string.
  static std::u16string Stored(const TextValue& value) {
    std::u16string text;
    ReadRegText(OpenEngineKey().get(), value.name, value.max_bytes, &text);
    return text;
  }

  // What a user does: picks a model, then an option, in the lists.
  static void Choose(GpsPage* page, int model, int option) {
    // setCurrentIndex does not emit Qt's activated signal, which reports user choices only, so it
    // is emitted by hand as a real pick would.
    page->model_list()->setCurrentIndex(model);
    emit page->model_list()->activated(model);
    // An option of -1 picks only the model, so the option list fills for it before an option is
    // looked up by text.
    if (option >= 0) {
      page->option_list()->setCurrentIndex(option);
      emit page->option_list()->activated(option);
    }
  }

  static void Tap(QWidget* widget, QPointF at) {
    // A press carrying the left button, then a release carrying none, delivered synchronously by
    // sendEvent at the same point.
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(widget, &event);
    }
  }
  // The tap lands 10 pixels into the switch from its top-left corner.
  static void TapSwitch(GpsPage* page) { Tap(page->receiver_switch(), QPointF(10, 10)); }
};

TEST_F(GpsPageTest, SwitchesTheSimulatorOnAndOffWithTheChoiceSentOnlyThen) {
  const int simulator = ModelIndex(u"Simulator");
  ASSERT_GE(simulator, 0);
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  RunWhile(&sheet, [&] {
    EXPECT_FALSE(page->receiver_switch()->state());
    EXPECT_TRUE(page->model_list()->isEnabled());
    // Taken before the choice, to show that choosing in the lists changes nothing stored.
    const std::u16string device_before = Stored(kDeviceValue);
    // Option 3 of the Simulator; its name from the engine is compared with the stored option once
    // the switch is on.
    Choose(page, simulator, 3);
    EXPECT_EQ(page->selected_model(), simulator);
    EXPECT_EQ(page->selected_option(), 3);
    EXPECT_EQ(Stored(kDeviceValue), device_before) << "the lists alone send nothing";

    TapSwitch(page);
    EXPECT_TRUE(page->receiver_switch()->state());
    EXPECT_TRUE(steer_->IsRunning());
    EXPECT_EQ(Stored(kDeviceValue), u"Simulator");
    std::u16string city;
    steer_->OptionName(simulator, 3, &city);
    EXPECT_EQ(Stored(kOptionValue), city);
    // While the receiver runs both lists are disabled, and they are enabled again once it stops.
    EXPECT_FALSE(page->model_list()->isEnabled()) << "no choice while the receiver runs";
    EXPECT_FALSE(page->option_list()->isEnabled());

    TapSwitch(page);
    EXPECT_FALSE(page->receiver_switch()->state());
    EXPECT_FALSE(steer_->IsRunning());
    EXPECT_TRUE(page->model_list()->isEnabled());
    EXPECT_TRUE(page->option_list()->isEnabled());
    sheet.reject();
    return true;
  });
}

TEST_F(GpsPageTest, SwitchesAReceiverOnAPseudoTerminal) {
  testing::PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  const int model = ModelIndex(u"NMEA 0183v2 4800");
  ASSERT_GE(model, 0);
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  RunWhile(&sheet, [&] {
    Choose(page, model, -1);
    const int com7 = page->option_list()->findText(QStringLiteral("COM7:"));
    EXPECT_GE(com7, 0) << "the port is among the model's options";
    Choose(page, model, com7);
    TapSwitch(page);
    EXPECT_TRUE(page->receiver_switch()->state());
    EXPECT_TRUE(steer_->IsRunning());
    EXPECT_EQ(Stored(kDeviceValue), u"NMEA 0183v2 4800");
    EXPECT_EQ(Stored(kOptionValue), u"COM7:");
    // The receiver's data reach the engine through the port the page chose
    // (sent again until the port is open).
    const std::string rmc = Sentence("GPRMC,120000,A,5230.000,N,01320.000,E,0.0,0.0,131226,,");
    // The sentence is sent again on every try, because bytes written before the engine opens the
    // port never reach it; the wait ends once a fix carries a position.
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          receiver.Send(rmc);
          GPSFix fix{};
          return steer_->GetFix(&fix) && (fix.validFlags & GPSFIX_POS) != 0;
        },
        testing::kGiveUpMs));
    TapSwitch(page);
    EXPECT_FALSE(page->receiver_switch()->state());
    EXPECT_FALSE(steer_->IsRunning());
    sheet.reject();
    return true;
  });
}

TEST_F(GpsPageTest, DeviceNamingNoListedModelSelectsNoneAndASwitchOnSpringsBack) {
  ASSERT_EQ(WriteRegText(CreateEngineKey().get(), kDeviceValue.name, u"No Such Receiver"),
            ERROR_SUCCESS);
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  RunWhile(&sheet, [&] {
    // The stored device matches no published model, so none is selected, and the option list stays
    // empty and disabled.
    EXPECT_EQ(page->selected_model(), -1);
    EXPECT_EQ(page->model_list()->currentIndex(), -1);
    EXPECT_GT(page->model_list()->count(), 0);
    EXPECT_EQ(page->option_list()->count(), 0);
    EXPECT_FALSE(page->option_list()->isEnabled());
    // Nothing chosen: the engine refuses, the switch springs back.
    TapSwitch(page);
    EXPECT_FALSE(page->receiver_switch()->state());
    EXPECT_FALSE(steer_->IsRunning());
    EXPECT_TRUE(page->model_list()->isEnabled());
    sheet.reject();
    return true;
  });
}

// Which of the three displays the page shows: the switch and lists, or a
// picture with the receiver's name and option (or the log's title).
void ExpectDisplay(GpsPage* page, int picture, const QString& name, const QString& option) {
  // isHidden reports a widget hidden by itself, whether or not its page is on screen at the
  // moment.
  auto shown = [&](int id) { return !page->control(id)->isHidden(); };
  EXPECT_FALSE(shown(kControlSwitch) || shown(kControlModel) || shown(kControlOption));
  // The switch is disabled as well as hidden, so it cannot be operated in this display.
  EXPECT_FALSE(page->receiver_switch()->isEnabled()) << "the receiver cannot be switched here";
  EXPECT_EQ(shown(kControlRecording), picture == kControlRecording);
  EXPECT_EQ(shown(kControlReplaying), picture == kControlReplaying);
  EXPECT_TRUE(shown(kControlSourceName) && shown(kControlSourceOption));
  EXPECT_EQ(static_cast<QLineEdit*>(page->control(kControlSourceName))->text(), name);
  EXPECT_EQ(static_cast<QLineEdit*>(page->control(kControlSourceOption))->text(), option);
}

TEST_F(GpsPageTest, WhileRecordingThePageShowsTheReceiverInPlaceOfTheSwitch) {
  testing::PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  const int model = ModelIndex(u"NMEA 0183v2 4800");
  ASSERT_GE(model, 0);
  // The option is found through the engine rather than the page, because the receiver is started
  // before any sheet exists.
  int com7 = -1;
  for (int i = 0; i < steer_->OptionCount(model); ++i) {
    std::u16string name;
    if (steer_->OptionName(model, i, &name) && name == u"COM7:") com7 = i;
  }
  ASSERT_GE(com7, 0);
  // Select, run and record all happen before the sheet is built, so the page opens in its
  // recording display.
  ASSERT_TRUE(steer_->SelectDevice(model, com7));
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(steer_->StartRecording(kDefaultLogPath));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  RunWhile(&sheet, [&] {
    ExpectDisplay(page, kControlRecording, "NMEA 0183v2 4800", "COM7:");
    steer_->StopRecording();
    sheet.reject();
    return true;
  });
}

TEST_F(GpsPageTest, WhileReplayingThePageShowsTheLogAsTheLogPageListsIt) {
  const std::string folder = home_.path() + "/fs/My Documents/GPS Log";
  // The folder name holds a space, so the path is quoted for the shell.
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  std::ofstream(folder + "/GPS20040312094501-360-616263.pgl")
      << Sentence("GPRMC,120000,A,5230.000,N,01320.000,E,0.0,0.0,131226,,");
  ASSERT_TRUE(steer_->SelectDevice(0, 0));
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(steer_->StartPlayback(kDefaultLogPath, u"GPS20040312094501-360-616263.pgl"));
  // The Log page is stored as the page to open, so the Log page has selected the replayed log
  // before the GPS page is shown.
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kLogPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  auto* tabs = sheet.findChild<QTabWidget*>();
  RunWhile(&sheet, [&] {
    // The Log page has selected the log being replayed: its title shows.
    tabs->setCurrentIndex(kGpsPage);
    // The option field shows the log's title as the Log page lists it.
    ExpectDisplay(page, kControlReplaying, "GPS Log", "abc");
    steer_->StopPlayback();
    // The page is left and shown again after playback stops; only then is the idle display
    // expected.
    tabs->setCurrentIndex(kStatusPage);
    tabs->setCurrentIndex(kGpsPage);
    EXPECT_FALSE(page->receiver_switch()->isHidden()) << "idle again";
    EXPECT_TRUE(page->receiver_switch()->isEnabled());
    sheet.reject();
    return true;
  });
}

TEST_F(GpsPageTest, TheStatusPageShowsTheUnitsChosenHereStoredAtClose) {
  ASSERT_TRUE(steer_->SelectDevice(0, 0));
  ASSERT_TRUE(steer_->SetRunning(true));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  auto* status = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* tabs = sheet.findChild<QTabWidget*>();
  RunWhile(&sheet, [&] {
    // Each unit pair sits at neighbouring ids: kControlKmh + 1 is the mph button, and kControlDms
    // + 1 is the one checked for kDegreesMinutes.
    auto* mph = static_cast<QAbstractButton*>(page->control(kControlKmh + 1));
    auto* dms = static_cast<QAbstractButton*>(page->control(kControlDms));
    EXPECT_TRUE(static_cast<QAbstractButton*>(page->control(kControlKmh))->isChecked());
    EXPECT_TRUE(static_cast<QAbstractButton*>(page->control(kControlDms + 1))->isChecked());
    mph->click();
    dms->click();
    EXPECT_FALSE(static_cast<QAbstractButton*>(page->control(kControlKmh))->isChecked());
    SheetSettings stored;
    LoadSheetSettings(&stored, [] { return false; });
    // The clicks change the page at once, but the stored value is still the one saved in SetUp.
    EXPECT_EQ(stored.format_dist, kKmh) << "stored only when the sheet closes";
    tabs->setCurrentIndex(kStatusPage);
    // The Status page follows the page's unsaved choice as soon as it is shown.
    EXPECT_EQ(status->display().speed_unit, kMph);
    EXPECT_EQ(status->display().coordinate_format, kDegreesMinutesSeconds);
    // The sheet closes accepted; the units stored then are read back after Run returns.
    PostOk(&sheet);
    return true;
  });
  SheetSettings stored;
  LoadSheetSettings(&stored, [] { return false; });
  EXPECT_EQ(stored.format_dist, kMph);
  EXPECT_EQ(stored.format_dms, kDegreesMinutesSeconds);
}

TEST_F(GpsPageTest, TrackbarsShowAndSendTheModesAndTheMapCarriesTheBuild) {
  // The build is written before the sheet is built, and the version text is expected to carry it.
  ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kBuildValue, 364), ERROR_SUCCESS);
  steer_->SetSoundMode(false);
  steer_->SetSleepMode(true);
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
  auto shown = [&](int id) { return !page->control(id)->isHidden(); };
  RunWhile(&sheet, [&] {
    auto* sleep = static_cast<QSlider*>(page->control(kControlSleep));
    auto* sound = static_cast<QSlider*>(page->control(kControlSound));
    EXPECT_EQ(page->version_text(), QStringLiteral("V2.06 284/364"));
    // Each slider runs from 0 to 1: sleep mode on and sound off show as 0, and a page step up to 1
    // turns sleep off and sound on.
    EXPECT_EQ(sleep->value(), 0) << "sleep mode on";
    EXPECT_TRUE(shown(kControlSleepPicture) && !shown(kControlAwakePicture));
    EXPECT_EQ(sound->value(), 0);
    EXPECT_TRUE(shown(kControlSoundOffPicture) && !shown(kControlSoundOnPicture));
    sleep->triggerAction(QAbstractSlider::SliderPageStepAdd);
    sound->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_FALSE(steer_->GetSleepMode()) << "kept awake at 1";
    EXPECT_TRUE(steer_->GetSoundMode());
    EXPECT_TRUE(shown(kControlAwakePicture) && !shown(kControlSleepPicture));
    EXPECT_TRUE(shown(kControlSoundOnPicture) && !shown(kControlSoundOffPicture));
    // A page step back down to 0 turns the sound off again.
    sound->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_FALSE(steer_->GetSoundMode());
    sheet.reject();
    return true;
  });
}

TEST_F(GpsPageTest, OnlyATapOnTheMapAboveTheBottomStripClosesAtEveryScale) {
  for (int scale : {1, 2}) {
    Sheet sheet;
    AddAppletPages(&sheet);
    sheet.SetScale(scale);
    auto* page = static_cast<GpsPage*>(sheet.page(kGpsPage));
    int step = 0;
    bool open_after_other_taps = false;
    const int result = RunWhile(&sheet, [&] {
      // The page's own pixels are `scale` screen pixels each.
      const int strip = GpsPage::kNoCloseStrip * scale;
      switch (step++) {
        case 0:
          // None of these four taps may close the sheet: the last screen pixel of page row
          // kTapTop, the strip's first and last rows, and a point at 100 page pixels down.
          for (int y : {GpsPage::kTapTop * scale + scale - 1, page->height() - strip,
                        page->height() - 1, 100 * scale}) {
            Tap(page, QPointF(100 * scale, y));
          }
          return false;
        case 1:
          // A posted close would have been handled since.
          open_after_other_taps = sheet.isVisible();
          // The row just above the strip is the first one that closes the sheet.
          Tap(page, QPointF(100 * scale, page->height() - strip - 1));
          return true;
      }
      return true;
    });
    // The sheet must still be open after the four taps outside the closing area, and the final tap
    // must have closed it as accepted.
    EXPECT_TRUE(open_after_other_taps) << "scale " << scale;
    EXPECT_EQ(result, QDialog::Accepted) << "scale " << scale;
  }
}

}  // namespace
}  // namespace kvgps
