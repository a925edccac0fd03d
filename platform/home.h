// Where one "handheld" keeps its state.
//
// Everything the system stores (registry, file system, named objects) is
// scoped to one home directory, KVGPS_HOME, so that several engines and test
// runs can live side by side.
//
// Named objects (window sockets, mutex lock files, shared-memory blocks) live
// in one runtime directory per user and home. Nothing lives at a name in a
// world-writable place that another user could take first: the runtime
// directory is private, and it is chosen in this order:
//   1. $XDG_RUNTIME_DIR/kvgps-<hash of the home>, when $XDG_RUNTIME_DIR is a
//      directory of ours that nobody else may write;
//   2. <home>/run, when the home is ours and nobody else may write it;
//   3. a directory in /tmp, the only world-writable place we use, and only
//      when neither of the above can hold our sockets (a home path too long
//      for a socket address, a file system that refuses sockets).
// A place qualifies only when it is a directory owned by us with no access
// for others, the longest socket path in it fits a socket address, and both
// a socket and an unnamed file can be made there.
//
// In /tmp anyone can take any name first, so the fallback never trusts a
// name: it probes /tmp/kvgps-<uid>-<hash>, then the same with -1, -2, ...,
// and takes the first that is ours or that it creates. The sequence depends
// only on the user and the home, so every process of this user and home
// finds the same directory again without talking to the others. A name taken
// by someone else is skipped, never deleted or changed, even by root. When
// every probed name is taken, a home that is ours alone gets a directory of
// a name nobody can guess (mkdtemp), recorded in <home>/tmp-runtime-dir under
// a lock, where every process of the home finds it again; such a record
// wins over the probes from then on. Only with no such home does nothing
// work, and RuntimeDirProblem() says which paths were in the way and whose.
//
// Inside the runtime directory, something a process is still making carries
// a temporary name, TemporaryPath(): a sweep that finds one whose process has
// ended removes it.
#ifndef KVGPS_PLATFORM_HOME_H_
#define KVGPS_PLATFORM_HOME_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kvgps {

// The longest name of a socket in the runtime directory. A directory is
// chosen only when its path plus '/' plus this many bytes fits a socket
// address.
inline constexpr size_t kRuntimeSocketNameMax = 24;

// How many names the /tmp fallback probes before it makes one nobody can
// guess.
inline constexpr int kTmpRuntimeDirProbes = 16;

// $KVGPS_HOME, else $XDG_DATA_HOME/kvgps, else ~/.local/share/kvgps.
// Created (mode 0700) on first use. Read anew on every call, so a test may
// point it elsewhere with setenv() before touching any other platform call.
std::string HomeDir();

// The private runtime directory of this user and home (see above), created
// mode 0700 on first use; an empty string when no place qualifies, and
// callers fail. The choice is remembered until the environment that decides
// it changes or the directory goes away.
std::string RuntimeDir();

// Makes the folder `path` (mode 0700) when it is missing; true when it is a
// folder (not a link) of ours. In a home that others may write, another user
// could have made it first, and what we keep there would then be theirs to
// read and change: such a folder is not used.
bool OwnFolder(const std::string& path);

// Why RuntimeDir() answers an empty string, in plain words naming the paths
// tried and who owns the ones taken; empty when it does not.
std::string RuntimeDirProblem();

// "user \"name\" (uid N)", or "uid N" for a user without a name: who owns
// something that is in the way, in a message.
std::string UserName(uid_t uid);

// A short token, "<uid>-<hash>", that tells this user and home apart; the
// /tmp fallback's names are built from it.
std::string HomeToken();

// The temporary name under which process `pid` makes what will be `path`:
// "<path>.~<pid>".
std::string TemporaryPath(const std::string& path, pid_t pid);
// The process that made a temporary name, or 0 when `name` is none.
pid_t TemporaryNameOwner(const std::string& name);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_HOME_H_
