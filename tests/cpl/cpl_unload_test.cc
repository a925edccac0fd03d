// A host that unloads libkvgpscpl.so, as a settings launcher may once its
// item has run. The library starts threads that outlive the calls that start
// them (the one that waits for the applet it opened), so unloading must not
// unmap their code. Its own program: no other test has loaded the library.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace kvgps {
namespace {

const std::string kLibrary = std::string(KVGPS_BIN_DIR) + "/libkvgpscpl.so";

TEST(CplUnloadTest, TheLibraryStaysMappedWhenItsHostUnloadsIt) {
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  ASSERT_EQ(dlclose(lib), 0);
  void* still = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "dlclose unmapped it";
  if (still != nullptr) dlclose(still);
}

}  // namespace
}  // namespace kvgps
