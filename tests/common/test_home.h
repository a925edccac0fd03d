// A fresh KVGPS_HOME for a test, removed again when the test ends.
//
// Every test that touches the registry, named objects or windows runs in its
// own home, so tests can run in parallel and never see each other's state.
#ifndef KVGPS_TESTS_COMMON_TEST_HOME_H_
#define KVGPS_TESTS_COMMON_TEST_HOME_H_

#include <string>

namespace kvgps::testing {

class TestHome {
 public:
  // Makes a new directory under $TMPDIR (or /tmp) and points KVGPS_HOME at it.
  TestHome();
  // Restores the previous KVGPS_HOME and deletes the directory tree and the
  // home's runtime directory.
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// The folder with real receiver captures (KVGPS_TESTDATA, else the build's
// default), or an empty string when it does not exist.
std::string TestDataDir();

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_TEST_HOME_H_
