// The kavrin-gps program as its own process: one instance per home, a second
// start raising the first and ending, and a run against a real engine that
// a page's close command ends with the settings stored.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <memory>

#include "applet/applet_app.h"
#include "applet/sheet.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"
#include "tests/applet/applet_home.h"
#include "tests/applet/applet_process.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"

namespace kvgps {
namespace {

// Every wait in these tests gives up after 30 seconds, so a hung applet or engine fails the test
// instead of stalling it.
constexpr int kGiveUpMs = 30000;

using testing::AppletProcess;

class AppletProgramTest : public testing::AppletHome {
 protected:
  void SetUp() override {
    // The port value is written before the engine process is started; WaitReady answering 0 means
    // the engine never became ready, and the fixture stops there.
    ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, 0), ERROR_SUCCESS);
    engine_ = std::make_unique<testing::EngineProcess>("GPSPERSISTENT");
    ASSERT_NE(engine_->WaitReady(), 0u);
  }

  std::unique_ptr<testing::EngineProcess> engine_;
};

// The poll timer is a small step machine run every 20 ms: 0 until the other window is active, 1
// starts a second applet, 2 waits for it to end, 3 waits for the sheet to become active again and
// then closes it with IDOK.
TEST_F(AppletProgramTest, ASecondStartRaisesTheRunningSheetAndEnds) {
  AppletApp app;
  ASSERT_TRUE(app.ClaimInstance());
  Sheet sheet;
  AddAppletPages(&sheet);
  QWidget other;  // holds the focus until the second start takes it away
  std::unique_ptr<AppletProcess> second;
  int step = 0, second_exit = -2;
  bool raised = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The sheet shows only once Run has started its loop, so no step is taken before then.
    if (!sheet.isVisible()) return;
    switch (step) {
      case 0:
        other.show();
        other.activateWindow();
        // Activation can lag behind the request, so the step stays 0 and is tried again on the
        // next tick.
        step = QApplication::activeWindow() == &other ? 1 : 0;
        return;
      case 1:
        second = std::make_unique<AppletProcess>();
        step = 2;
        return;
      case 2:
        if (second->Ended(&second_exit)) step = 3;
        return;
      case 3:
        // Raising counts as proven only when the sheet has taken the active window back from
        // `other`.
        if (QApplication::activeWindow() != &sheet) return;
        raised = true;
        step = 4;
        // IDOK through the sheet's command window ends Run with Accepted, the result checked
        // below.
        PostMessageW(sheet.command_window(), WM_COMMAND, IDOK, 0);
        return;
    }
  });
  poll.start(20);
  // On timeout the sheet is rejected, so Run returns and the expectation below fails rather than
  // the test hanging.
  QTimer::singleShot(kGiveUpMs, &sheet, [&] { sheet.reject(); });
  EXPECT_EQ(sheet.Run(), QDialog::Accepted);
  // It starts at -2 so a second applet that never ended is told apart from one that exited with 0;
  // Ended gives -1 for a signal.
  EXPECT_EQ(second_exit, 0);
  EXPECT_TRUE(raised) << "the running sheet came to the front";
}

TEST_F(AppletProgramTest, TheProgramRunsAgainstTheEngineAndClosesFromAPage) {
  // The stored page is the Log page; after the close the last page read back must equal it.
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kLogPage}));
  AppletProcess applet;
  HWND sheet = 0;
  // The child's sheet is found by its title, polled until its window exists.
  ASSERT_TRUE(testing::WaitUntil([&] { return (sheet = FindWindowW(nullptr, kSheetTitle)) != 0; },
                                 kGiveUpMs));
  std::u16string path;
  EXPECT_TRUE(
      ReadRegText(OpenEngineKey().get(), kAppletPathValue.name, kAppletPathValue.max_bytes, &path));
  EXPECT_EQ(path, u"\\Windows\\kavrin-gps");

  // The same IDOK close as in the test above, here sent from outside the applet's process.
  ASSERT_TRUE(PostMessageW(sheet, WM_COMMAND, IDOK, 0));
  int code = -2;
  ASSERT_TRUE(testing::WaitUntil([&] { return applet.Ended(&code); }, kGiveUpMs));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(FindWindowW(nullptr, kSheetTitle), 0u);
  // Preset to 99 so a failed read cannot pass for kLogPage.
  DWORD page = 99;
  EXPECT_TRUE(ReadRegDword(OpenEngineKey().get(), kLastPageValue, &page));
  EXPECT_EQ(page, static_cast<DWORD>(kLogPage)) << "the page shown when it closed";
  EXPECT_NE(engine_->WaitReady(), 0u) << "a lasting engine outlives its clients";
}

}  // namespace
}  // namespace kvgps
