// The Log page and its information dialog: which files it lists and how,
// the folders it offers, retitling and deleting, and recording and replaying
// through a real engine. Modal boxes are answered from Qt's loop, as a user
// would, by what they show.
#include "applet/log_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/applet_app.h"
#include "applet/gps_page.h"
#include "applet/log_info_dialog.h"
#include "applet/log_texts.h"
#include "applet/sheet_settings.h"
#include "client/shared_settings.h"
#include "contract/engine_registry.h"
#include "contract/log_names.h"
#include "platform/beep.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "tests/applet/live_sheet.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/system_time.h"

namespace kvgps {
namespace {

using Face = BitmapPushButton::Face;
constexpr int kGiveUpMs = testing::kGiveUpMs;

// Answers the next modal dialog of type D with `answer`, from Qt's loop;
// one still open after the give-up time is rejected, so that a fault fails
// the test instead of hanging it.
template <typename D>
void AnswerNextModal(std::function<void(D*)> answer) {
  auto* poll = new QTimer;
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, started, answer] {
    if (auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget())) {
      poll->deleteLater();
      poll->stop();
      answer(dialog);
    } else if (started->elapsed() > kGiveUpMs) {
      poll->deleteLater();
      poll->stop();
      if (auto* modal = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
    }
  });
  poll->start(10);
}

// Presses the box's button of `role`, after `check` looked at it.
void AnswerBox(QMessageBox::StandardButton button, std::string* text = nullptr,
               std::string* caption = nullptr) {
  AnswerNextModal<QMessageBox>([=](QMessageBox* box) {
    if (text != nullptr) *text = box->text().toStdString();
    if (caption != nullptr) *caption = box->windowTitle().toStdString();
    box->button(button)->click();
  });
}

class LogPageTest : public testing::AppletHome {
 protected:
  LogPageTest() {
    AddAppletPages(&sheet_);
    page_ = static_cast<LogPage*>(sheet_.page(kLogPage));
  }

  // The host folder of a CE folder.
  static std::string Host(std::u16string_view ce) { return HostPathOf(ce); }

  static void MakeFile(const std::string& path, size_t bytes = 10) {
    std::ofstream(path) << std::string(bytes, 'x');
  }
  // Makes log `name` in the documents folder.
  void MakeLog(std::u16string_view name, size_t bytes = 10) {
    const std::string dir = Host(kDefaultLogPath);
    mkdir(dir.c_str(), 0700);
    MakeFile(dir + ToUtf8(name), bytes);
  }
  static bool Exists(std::u16string_view folder, std::u16string_view name) {
    return access((Host(folder) + ToUtf8(name)).c_str(), F_OK) == 0;
  }

  std::vector<QString> Shown() const {
    std::vector<QString> texts;
    for (int row = 0; row < page_->log_list()->row_count(); ++row) {
      texts.push_back(page_->log_list()->ItemText(row, 0));
    }
    return texts;
  }
  std::vector<Face> Faces() const {
    std::vector<Face> faces;
    for (LogCommand c : {kRecord, kStop, kPlay, kProperties, kDelete}) {
      faces.push_back(page_->button(c)->face());
    }
    return faces;
  }
  static std::u16string StoredLogFile() {
    std::u16string file;
    ReadRegText(OpenEngineKey().get(), kLogFileValue.name, kLogFileValue.max_bytes, &file);
    return file;
  }
  static std::u16string StoredLogPath() {
    std::u16string path;
    ReadRegText(OpenEngineKey().get(), kLogPathValue.name, kLogPathValue.max_bytes, &path);
    return path;
  }

  // Opens the information dialog with Prp, types `title` and confirms.
  void Retitle(const QString& title) {
    AnswerNextModal<LogInfoDialog>([title](LogInfoDialog* dialog) {
      dialog->title_field()->setText(title);
      dialog->accept();
    });
    page_->ButtonPressed(kProperties);
  }

  Sheet sheet_;
  LogPage* page_;
};

const Face A = Face::kUnavailable, B = Face::kAvailable, C = Face::kActive;

TEST_F(LogPageTest, ListsOnlyLogsInNameOrderWithTheirTitles) {
  const std::u16string titled = u"GPS20040312094501-360-616263.pgl";
  const std::u16string percent = u"GPS20030101000000-10-25.pgl";
  const std::u16string untitled = u"gps20040101000000-5.pgl";
  const std::u16string wide = BuildLogName({testing::MakeSystemTime(2005, 1, 1, 0, 0, 0), 7,
                                            u"Stra\u00dfe \u5317\u4eac \U0001F600"});
  for (const std::u16string& name :
       {titled, percent, untitled, wide, std::u16string(u"GPS2004-x.pgl"),
        std::u16string(u"XYZ20040101000000-5.pgl"), std::u16string(u"GPS20040101000000-5.txt")}) {
    MakeLog(name);
  }
  mkdir((Host(kDefaultLogPath) + "GPS20060101000000-5.pgl").c_str(), 0700);  // a folder
  ASSERT_TRUE(WriteSharedLogLocation(kDefaultLogPath, titled.c_str()));

  page_->OnSetActive();
  EXPECT_EQ(page_->logs(), (std::vector<std::u16string>{percent, untitled, titled, wide}));
  const SYSTEMTIME start = testing::MakeSystemTime(2004, 1, 1, 0, 0, 0);
  EXPECT_EQ(Shown(),
            (std::vector<QString>{"%", "GPS Log " + LogDateText(start) + " " + LogTimeText(start),
                                  "abc",
                                  QString::fromUtf16(u"Stra\u00dfe \u5317\u4eac \U0001F600")}));
  // The remembered log is selected.
  EXPECT_EQ(page_->selected_log(), 2);
  EXPECT_EQ(page_->log_list()->FirstSelected(), 2);
  EXPECT_EQ(page_->selected_title(), "abc");
  EXPECT_EQ(page_->display(), LogPage::Display::kIdle);
  EXPECT_EQ(Faces(), (std::vector<Face>{B, A, B, B, B}));

  // A tap on a log remembers it, and its folder, for the engine.
  ASSERT_TRUE(WriteSharedLogLocation(u"\\elsewhere\\", nullptr));
  emit page_->log_list()->itemClicked(page_->log_list()->topLevelItem(3), 0);
  EXPECT_EQ(page_->selected_log(), 3);
  EXPECT_EQ(StoredLogFile(), wide);
  EXPECT_EQ(StoredLogPath(), kDefaultLogPath);
}

TEST_F(LogPageTest, AFolderWithoutLogsLeavesOnlyRecording) {
  ASSERT_TRUE(WriteSharedLogLocation(u"\\nowhere\\", u"GPS20040101000000-5.pgl"));
  page_->OnSetActive();
  // An unknown folder falls back to the documents folder, which has no logs.
  EXPECT_EQ(page_->log_path(), kDefaultLogPath);
  EXPECT_TRUE(page_->logs().empty());
  EXPECT_EQ(page_->selected_log(), -1);
  EXPECT_EQ(Faces(), (std::vector<Face>{B, A, A, A, A}));
  // Nothing is written until the user chooses.
  EXPECT_EQ(StoredLogPath(), u"\\nowhere\\");
  // Taps on unavailable faces do nothing.
  page_->ButtonPressed(kDelete);
  page_->ButtonPressed(kProperties);
}

// A storage card: a removable volume of the user, as the desktop mounts it.
class LogPageCardTest : public LogPageTest {
 protected:
  void SetUp() override {
    media_ = home_.path() + "/media";
    mount_table_ = home_.path() + "/mountinfo";
    mkdir(media_.c_str(), 0700);
    mkdir((media_ + "/Card").c_str(), 0700);
    mkdir((media_ + "/Card/GPS Log").c_str(), 0700);
    MakeFile(media_ + "/Card/GPS Log/GPS20100101120000-60-636172.pgl");
    Mount(true);
  }
  void TearDown() override { SetRemovableMediaForTesting({}, {}); }

  void Mount(bool mounted) {
    std::ofstream(mount_table_) << (mounted ? "36 25 8:17 / " + media_ + "/Card rw - vfat /dev/sdb1 rw\n"
                                            : std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"));
    SetRemovableMediaForTesting({media_}, mount_table_);
  }

  std::string media_, mount_table_;
};

TEST_F(LogPageCardTest, ACardIsListedChosenAndGivenUpWhenRemoved) {
  MakeLog(u"GPS20040101000000-5.pgl");
  ASSERT_TRUE(WriteSharedLogLocation(u"\\card\\gps log\\", nullptr));  // any case
  page_->OnSetActive();
  ASSERT_EQ(page_->folder_list()->count(), 2);
  EXPECT_EQ(page_->folder_list()->itemText(0), "\\My Documents\\GPS Log\\");
  EXPECT_EQ(page_->folder_list()->itemText(1), "\\Card\\GPS Log\\");
  EXPECT_EQ(page_->folder_list()->currentIndex(), 1);
  EXPECT_EQ(Shown(), std::vector<QString>{"car"});

  // Choosing the documents folder and the card again writes both values.
  emit page_->folder_list()->activated(0);
  EXPECT_EQ(Shown().size(), 1u);
  EXPECT_EQ(StoredLogPath(), kDefaultLogPath);
  EXPECT_EQ(StoredLogFile(), u"GPS20040101000000-5.pgl");
  emit page_->folder_list()->activated(1);
  EXPECT_EQ(StoredLogPath(), u"\\Card\\GPS Log\\");
  EXPECT_EQ(StoredLogFile(), u"GPS20100101120000-60-636172.pgl");

  // The card goes while the page shows it: commands on its log fail
  // quietly, and the next activation falls back without writing.
  Mount(false);
  AnswerBox(QMessageBox::Ok);
  page_->ButtonPressed(kDelete);
  EXPECT_TRUE(page_->logs().empty());
  EXPECT_EQ(Faces(), (std::vector<Face>{B, A, A, A, A}));
  page_->OnSetActive();
  EXPECT_EQ(page_->folder_list()->count(), 1);
  EXPECT_EQ(page_->log_path(), kDefaultLogPath);
  EXPECT_EQ(Shown().size(), 1u);
  EXPECT_EQ(StoredLogPath(), u"\\Card\\GPS Log\\");
}

TEST_F(LogPageTest, DeleteAsksAndDeletesOnlyOnOk) {
  MakeLog(u"GPS20040101000000-5-616263.pgl");
  MakeLog(u"GPS20040102000000-5.pgl");
  page_->OnSetActive();
  ASSERT_EQ(page_->selected_log(), 0);
  std::string text, caption;
  AnswerBox(QMessageBox::Cancel, &text, &caption);
  page_->ButtonPressed(kDelete);
  EXPECT_EQ(caption, "GPS Log");
  EXPECT_EQ(text, "Delete Log\n\"abc\"?");
  EXPECT_TRUE(Exists(kDefaultLogPath, u"GPS20040101000000-5-616263.pgl"));
  EXPECT_EQ(page_->button(kDelete)->face(), B);

  AnswerBox(QMessageBox::Ok);
  page_->ButtonPressed(kDelete);
  EXPECT_FALSE(Exists(kDefaultLogPath, u"GPS20040101000000-5-616263.pgl"));
  EXPECT_EQ(page_->logs(), std::vector<std::u16string>{u"GPS20040102000000-5.pgl"});
  EXPECT_EQ(page_->log_file(), u"GPS20040102000000-5.pgl");
  EXPECT_EQ(page_->selected_log(), 0);

  // The last log: the log commands become unavailable and no log is kept.
  AnswerBox(QMessageBox::Ok);
  page_->ButtonPressed(kDelete);
  EXPECT_TRUE(page_->logs().empty());
  EXPECT_EQ(page_->log_file(), u"");
  EXPECT_EQ(Faces(), (std::vector<Face>{B, A, A, A, A}));
}

TEST_F(LogPageTest, RetitlingFollowsTheRulesAndRoundTrips) {
  const std::u16string original = u"GPS20040312140500-600.pgl";
  MakeLog(original, 5000);
  page_->OnSetActive();

  // The dialog shows what the name and the file say.
  AnswerNextModal<LogInfoDialog>([](LogInfoDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Info");
    EXPECT_EQ(dialog->title_field()->text(), "GPS Log");
    EXPECT_EQ(dialog->size_text(), "4 KB");
    EXPECT_EQ(dialog->time_text(),
              LogTimeText(testing::MakeSystemTime(2004, 3, 12, 14, 5, 0)) + " (600 sec)");
    EXPECT_TRUE(dialog->time_text().startsWith("14:05:00"));
    // A paste of 10 000 characters keeps 48.
    dialog->title_field()->clear();
    dialog->title_field()->insert(QString(10000, u'x'));
    EXPECT_EQ(dialog->title_field()->text().size(), 48);
    dialog->reject();
  });
  page_->ButtonPressed(kProperties);
  EXPECT_EQ(page_->logs(), std::vector<std::u16string>{original});

  struct Step {
    QString title;
    const char16_t* name;  // what the file is called afterwards
    QString shown;         // empty: the untitled text
  } steps[] = {
      {"GPS Log", u"GPS20040312140500-600.pgl", ""},  // the placeholder left alone
      {"100% sure", u"GPS20040312140500-600-313030252073757265.pgl", "100% sure"},
      {"", u"GPS20040312140500-600.pgl", ""},
      {QString::fromUtf16(u"\u00e9t\u00e9"), u"GPS20040312140500-600-e974e9.pgl",
       QString::fromUtf16(u"\u00e9t\u00e9")},
      {"GPS Log", u"GPS20040312140500-600-475053204c6f67.pgl", "GPS Log"},
      {QString::fromUtf16(u"\u5317\u4eac \U0001F600"), nullptr,
       QString::fromUtf16(u"\u5317\u4eac \U0001F600")},
      {QString(48, QChar(0x4e2d)), nullptr, QString(48, QChar(0x4e2d))},  // the most it takes
  };
  for (const Step& step : steps) {
    Retitle(step.title);
    ASSERT_EQ(page_->logs().size(), 1u);
    const std::u16string now = page_->logs()[0];
    if (step.name != nullptr) {
      EXPECT_EQ(now, step.name) << step.title.toStdString();
    }
    EXPECT_TRUE(Exists(kDefaultLogPath, now));
    const LogName log = ParseLogName(now);
    EXPECT_EQ(log.seconds, 600);
    EXPECT_EQ(log.start.wHour, 14);
    EXPECT_EQ(log.title, step.shown.toStdU16String()) << step.title.toStdString();
    EXPECT_TRUE(step.shown.isEmpty() ? Shown()[0].startsWith("GPS Log ") : Shown()[0] == step.shown)
        << Shown()[0].toStdString();
    EXPECT_EQ(page_->selected_log(), 0);
  }
  // The wide titles' files read back as they were typed, in a name that fits.
  EXPECT_LE(ToUtf8(page_->logs()[0]).size(), kMaxFileNameBytes);
}

TEST_F(LogPageTest, ALogThatAnotherProgramRemovedFailsQuietly) {
  MakeLog(u"GPS20040101000000-5.pgl", 3000);
  MakeLog(u"GPS20040102000000-5.pgl");
  page_->OnSetActive();
  ASSERT_EQ(unlink((Host(kDefaultLogPath) + "GPS20040101000000-5.pgl").c_str()), 0);

  // Its information shows 0 KB, and a new title renames nothing.
  std::string size;
  AnswerNextModal<LogInfoDialog>([&](LogInfoDialog* dialog) {
    size = dialog->size_text().toStdString();
    dialog->title_field()->setText("gone");
    dialog->accept();
  });
  page_->ButtonPressed(kProperties);
  EXPECT_EQ(size, "0 KB");
  EXPECT_EQ(page_->logs().size(), 2u);

  // Deleting it lists the folder again, without it.
  AnswerBox(QMessageBox::Ok);
  page_->ButtonPressed(kDelete);
  EXPECT_EQ(page_->logs(), std::vector<std::u16string>{u"GPS20040102000000-5.pgl"});
}

TEST_F(LogPageTest, TenThousandLogsAmongOtherFiles) {
  const std::string dir = Host(kDefaultLogPath);
  mkdir(dir.c_str(), 0700);
  for (int i = 0; i < 10000; ++i) {
    char name[64];
    snprintf(name, sizeof name, "GPS2004%02d%02d%02d%02d%02d-%d.pgl", 1 + i % 12, 1 + i % 28,
             i / 3600 % 24, i / 60 % 60, i % 60, i);
    MakeFile(dir + name, 0);
  }
  for (const char* other : {"notes.pgl", "GPS.pgl", "GPS20040101000000.pgl", "gps-x-y.txt",
                            "GPS20040101000000-5.pgl.part"}) {
    MakeFile(dir + other, 0);
  }
  page_->OnSetActive();
  ASSERT_EQ(page_->logs().size(), 10000u);
  EXPECT_EQ(page_->log_list()->row_count(), 10000);
  for (size_t i = 1; i < page_->logs().size(); ++i) {
    ASSERT_LT(WideLower(page_->logs()[i - 1]), WideLower(page_->logs()[i]));
  }
  // Another program puts a pipe where a listed log was: its information
  // opens at once, without waiting for a writer.
  const std::string last = ToUtf8(page_->logs().back());
  ASSERT_EQ(unlink((dir + last).c_str()), 0);
  ASSERT_EQ(mkfifo((dir + last).c_str(), 0600), 0);
  page_->log_list()->SelectOnly(9999);
  EXPECT_EQ(page_->selected_log(), 9999);
  std::string size;
  AnswerNextModal<LogInfoDialog>([&](LogInfoDialog* dialog) {
    size = dialog->size_text().toStdString();
    dialog->reject();
  });
  page_->ButtonPressed(kProperties);
  EXPECT_EQ(size, "0 KB");
}

// Against a real engine: a serial receiver on a pseudo terminal records and
// replays; the Simulator cannot record.
class LogPageEngineTest : public testing::LiveSheetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    AddAppletPages(&sheet_);
    page_ = static_cast<LogPage*>(sheet_.page(kLogPage));
  }

  int Model(std::u16string_view name) {
    for (int i = 0; !GetPublishedModelName(i).empty(); ++i) {
      if (GetPublishedModelName(i) == name) return i;
    }
    return -1;
  }

  testing::PtyReceiver receiver_;
  Sheet sheet_;
  LogPage* page_ = nullptr;
};

TEST_F(LogPageEngineTest, RecordStopReplayStop) {
  const int model = Model(u"NMEA 0183v2 4800");
  ASSERT_GE(model, 0);
  ASSERT_TRUE(steer_->SelectDevice(model, 0));
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(sheet_.Open(&Sheet::ConnectToEngine, false));
  sheet_.ShowPage(kLogPage);
  ASSERT_EQ(page_->display(), LogPage::Display::kIdle);

  page_->ButtonPressed(kRecord);
  ASSERT_EQ(page_->display(), LogPage::Display::kRecording);
  EXPECT_TRUE(steer_->IsRecording());
  ASSERT_EQ(page_->logs().size(), 1u);
  EXPECT_TRUE(page_->logs()[0].ends_with(u"-busy.pgl"));
  EXPECT_EQ(ParseLogName(page_->logs()[0]).seconds, 0);
  EXPECT_EQ(page_->button(kRecord)->face(), C);
  EXPECT_FALSE(page_->log_list()->isEnabled());
  receiver_.Send("$GPGGA,120000.00,5230.0000,N,01322.0000,E,1,05,1.0,34.0,M,,M,,*4B\r\n");

  page_->ButtonPressed(kStop);
  EXPECT_FALSE(steer_->IsRecording());
  ASSERT_EQ(page_->logs().size(), 1u);
  const std::u16string log = page_->logs()[0];
  EXPECT_FALSE(log.ends_with(u"-busy.pgl"));
  EXPECT_TRUE(IsLogFileName(log));
  EXPECT_EQ(page_->log_file(), log);
  EXPECT_EQ(page_->display(), LogPage::Display::kIdle);

  // Titled, replayed: the GPS page shows the replay with the log's title.
  AnswerNextModal<LogInfoDialog>([](LogInfoDialog* dialog) {
    dialog->title_field()->setText("Coast");
    dialog->accept();
  });
  page_->ButtonPressed(kProperties);
  ASSERT_EQ(page_->selected_title(), "Coast");
  page_->ButtonPressed(kPlay);
  ASSERT_EQ(page_->display(), LogPage::Display::kReplaying);
  EXPECT_TRUE(steer_->IsPlaying());
  std::u16string path, file;
  EXPECT_TRUE(steer_->PlayingLog(&path, &file));
  EXPECT_EQ(file, page_->selected_file());
  sheet_.ShowPage(kGpsPage);
  auto* gps = static_cast<GpsPage*>(sheet_.page(kGpsPage));
  EXPECT_FALSE(gps->control(kControlReplaying)->isHidden());
  EXPECT_EQ(static_cast<QLineEdit*>(gps->control(kControlSourceOption))->text(), "Coast");
  EXPECT_EQ((std::vector<Face>{page_->button(kRecord)->face(), page_->button(kPlay)->face()}),
            (std::vector<Face>{A, C}));
  // Activated again, the page finds the engine replaying.
  sheet_.ShowPage(kLogPage);
  EXPECT_EQ(page_->display(), LogPage::Display::kReplaying);

  page_->ButtonPressed(kStop);
  EXPECT_FALSE(steer_->IsPlaying());
  EXPECT_EQ(page_->display(), LogPage::Display::kIdle);
  // The receiver again, running as before.
  EXPECT_TRUE(testing::WaitUntil([&] { return steer_->IsRunning(); }, testing::kGiveUpMs));
}

TEST_F(LogPageEngineTest, ARefusedCommandBeepsAndStaysIdle) {
  ASSERT_TRUE(steer_->SelectDevice(0, 0));  // the Simulator
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(sheet_.Open(&Sheet::ConnectToEngine, false));
  sheet_.ShowPage(kLogPage);
  TakeRecordedBeeps();
  page_->ButtonPressed(kRecord);  // the Simulator records nothing
  EXPECT_EQ(page_->display(), LogPage::Display::kIdle);
  EXPECT_EQ(TakeRecordedBeeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
  EXPECT_FALSE(steer_->IsRecording());

  // A log that vanished before it was replayed is refused the same way.
  const std::string dir = HostPathOf(kDefaultLogPath);
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "GPS20040101000000-5.pgl") << "$GPGGA\r\n";
  page_->OnSetActive();
  ASSERT_EQ(page_->logs().size(), 1u);
  ASSERT_EQ(unlink((dir + "GPS20040101000000-5.pgl").c_str()), 0);
  page_->ButtonPressed(kPlay);
  EXPECT_EQ(page_->display(), LogPage::Display::kIdle);
  EXPECT_EQ(TakeRecordedBeeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
}

}  // namespace
}  // namespace kvgps
