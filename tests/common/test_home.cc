#include "tests/common/test_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/home.h"
#include "platform/window.h"

namespace kvgps::testing {

namespace {

// No test reaches the machine's own buses: every process a test starts
// inherits these addresses, where nothing listens. A test that wants a bus
// starts one of its own (tests/common/private_bus.h) and points them there.
const bool kDesktopBusesOutOfReach = [] {
  constexpr const char* kNowhere = "unix:path=/nonexistent/kvgps-test-no-bus";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", kNowhere, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", kNowhere, 1);
  return true;
}();

}  // namespace

TestHome::TestHome() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvgps-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (const char* prev = getenv("KVGPS_HOME")) {
    previous_ = prev;
    had_previous_ = true;
  }
  setenv("KVGPS_HOME", path_.c_str(), 1);
}

TestHome::~TestHome() {
  // An engine a test started (directly or through a client that found none)
  // must not outlive the home it lives in.
  for (int i = 0; i < 50; ++i) {
    HWND engine = FindWindowW(nullptr, u"GPS Engine (364)");
    if (!engine || GetWindowLongPtrW(engine, GWL_WNDPROC) != 0) break;  // none, or our own
    PostMessageW(engine, WM_DESTROY, 0, 0);
    usleep(20000);
  }
  // Sockets and lock files of this home live outside it; they go too.
  std::error_code ec;
  std::string runtime = RuntimeDir();
  if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  if (had_previous_) {
    setenv("KVGPS_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("KVGPS_HOME");
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TestDataDir() {
  const char* env = getenv("KVGPS_TESTDATA");
  std::string dir = env && *env ? env : KVGPS_TESTDATA_DEFAULT;
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

}  // namespace kvgps::testing
