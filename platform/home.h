// Where one "handheld" keeps its state.
//
// Everything the system stores (registry, file system, named objects) is
// scoped to one home directory, KVGPS_HOME, so that several engines and test
// runs can live side by side. Named objects that cannot live in the home
// (sockets, locks, shared memory) carry the user id and a hash of the home in
// their names.
#ifndef KVGPS_PLATFORM_HOME_H_
#define KVGPS_PLATFORM_HOME_H_

#include <string>

namespace kvgps {

// $KVGPS_HOME, else $XDG_DATA_HOME/kvgps, else ~/.local/share/kvgps.
// Created (mode 0700) on first use. Read anew on every call, so a test may
// point it elsewhere with setenv() before touching any other platform call.
std::string HomeDir();

// The per-user runtime directory for sockets and lock files:
// $XDG_RUNTIME_DIR/kvgps-<hash>, else /tmp/kvgps-<uid>-<hash>. Created mode
// 0700; when it exists it must be a directory owned by us with no access for
// others, otherwise this answers an empty string and the callers fail.
std::string RuntimeDir();

// A short token, "<uid>-<hash>", that makes a global name private to this
// user and this home (shared-memory names).
std::string HomeToken();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_HOME_H_
