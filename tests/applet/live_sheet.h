// A sheet run in the test's own process against a real engine, steered by a
// link of the test's own, on Qt's offscreen platform.
#ifndef KVGPS_TESTS_APPLET_LIVE_SHEET_H_
#define KVGPS_TESTS_APPLET_LIVE_SHEET_H_

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <memory>

#include "applet/sheet.h"
#include "client/engine_link.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"
#include "tests/applet/applet_home.h"
#include "tests/common/engine_process.h"

namespace kvgps::testing {

// Long enough for an engine on a busy machine; only a fault takes it.
constexpr int kGiveUpMs = 30000;

class LiveSheetTest : public AppletHome {
 protected:
  // A lasting engine, and a link of the test's own to steer it.
  void StartEngine() {
    // The tests need no JSON service, and another may hold its port.
    ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, 0), ERROR_SUCCESS);
    engine_ = std::make_unique<EngineProcess>("GPSPERSISTENT");
    ASSERT_NE(engine_->WaitReady(), 0u);
    steer_ = EngineLink::Connect();
    ASSERT_NE(steer_, nullptr);
  }

  // Runs `sheet` and calls `step` from Qt's loop every 20 ms while it shows,
  // until `step` answers true. A sheet still open after `give_up_ms` is
  // closed, so that a fault fails the test instead of hanging it.
  static int RunWhile(Sheet* sheet, const std::function<bool()>& step, int give_up_ms = kGiveUpMs) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (sheet->isVisible() && step()) poll.stop();
    });
    poll.start();
    QTimer::singleShot(give_up_ms, sheet, [sheet] { sheet->reject(); });
    return sheet->Run();
  }

  // Closes the sheet the way a page does.
  static void PostOk(Sheet* sheet) { PostMessageW(sheet->command_window(), WM_COMMAND, IDOK, 0); }

  std::unique_ptr<EngineProcess> engine_;
  std::unique_ptr<EngineLink> steer_;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_APPLET_LIVE_SHEET_H_
