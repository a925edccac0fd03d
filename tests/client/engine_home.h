// A home for tests whose client library starts the engine itself, and a
// pseudo-terminal receiver that engine can run.
#ifndef KVGPS_TESTS_CLIENT_ENGINE_HOME_H_
#define KVGPS_TESTS_CLIENT_ENGINE_HOME_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "client/engine_link.h"
#include "client/shared_settings.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps::testing {

class EngineHome : public ::testing::Test {
 protected:
  EngineHome() {
    // An engine started by the library inherits the environment: it must
    // not see the host's own serial ports.
    std::string sys = home_.path() + "/sys";
    mkdir(sys.c_str(), 0700);
    setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  }
  // The engine the library started is no child of ours: end it before the
  // home goes, should a test have left it running.
  ~EngineHome() override { EndEngine(); }

  void EndEngine() {
    if (HWND engine = PublishedEngineWindow()) PostMessageW(engine, WM_DESTROY, 0, 0);
    WaitEngineEnded();
  }

  TestHome home_;
};

// `body` as a sentence with its checksum and line end.
inline std::string Sentence(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// A home with a receiver on a pseudo terminal registered as "COM7:".
class ReceiverHome : public EngineHome {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
  }
  // The engine goes before its receiver: an engine that saw the terminal
  // close would try its path again, and the kernel hands that number to
  // the next terminal made, perhaps another test's.
  void TearDown() override { EndEngine(); }

  // Makes the NMEA receiver on "COM7:" the engine's receiver and starts it.
  bool RunReceiver(EngineLink* link) {
    int model = -1;
    for (int i = 0; i < GetPublishedModelCount(); ++i) {
      if (GetPublishedModelName(i) == u"NMEA 0183v2 4800") model = i;
    }
    std::u16string port;
    for (int i = 0; i < link->OptionCount(model); ++i) {
      if (link->OptionName(model, i, &port) && port == u"COM7:") {
        return link->SelectDevice(model, i) && StartReceiver(link);
      }
    }
    return false;
  }

  // Starts the selected receiver. A freshly started NMEA receiver's first
  // line is taken for a reply to set-up commands and never parsed, so one
  // empty line goes ahead of the test's sentences.
  bool StartReceiver(EngineLink* link) {
    if (!link->SetRunning(true)) return false;
    receiver_.Send("\r\n");
    return true;
  }

  PtyReceiver receiver_;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_CLIENT_ENGINE_HOME_H_
