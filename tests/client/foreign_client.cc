// A client program that lives outside the system's program folder, as a
// user's own program or a script's interpreter does. The tests copy it
// (and the control-panel library) elsewhere and run it there.
//
//   foreign_client link      attach through the client library; prints the
//                            engine's window and exits 0, or exits 1
//   foreign_client cpl LIB   load LIB with dlopen and call its attach export;
//                            prints "attached" or "refused", exits 0
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "client/engine_link.h"
#include "cpl/kvgpscpl.h"

namespace {

int LinkMain() {
  auto link = kvgps::EngineLink::Connect();
  if (!link) return 1;
  std::printf("engine %08x\n", link->engine_window());
  return 0;
}

int CplMain(const char* library) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto attach =
      reinterpret_cast<decltype(&AttachToKavrinGPSEngine)>(dlsym(lib, "AttachToKavrinGPSEngine"));
  auto detach = reinterpret_cast<decltype(&DetachFromKavrinGPSEngine)>(
      dlsym(lib, "DetachFromKavrinGPSEngine"));
  if (!attach || !detach) return 2;
  KVGPS_ATTACH_HANDLE handle = attach();
  std::printf("%s\n", handle ? "attached" : "refused");
  if (handle) detach(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "link")) return LinkMain();
  if (argc == 3 && !std::strcmp(argv[1], "cpl")) return CplMain(argv[2]);
  std::fprintf(stderr, "usage: foreign_client link | cpl LIBRARY\n");
  return 2;
}
