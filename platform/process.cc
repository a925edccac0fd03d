/*
 * Starts programs with posix_spawn and maps the running executable to a CE path. StartProgram sets
 * the child's standard descriptors and signal state, spawns it, and hands the pid to
 * ReapInBackground. ShellExecuteW first turns a CE path into a host path. GetModuleFileNameW
 * resolves /proc/self/exe and accepts it only inside ProgramDir.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/files.h"
#include "platform/text.h"

extern char** environ;

namespace kvgps {

namespace {

void* Reap(void* arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  // Retries only on EINTR; any other failure just ends the thread.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Waits for `pid` on a detached thread that takes none of the process's
// signals, so the host program's signal handling is left as it was.
void ReapInBackground(pid_t pid) {
  sigset_t all, previous;
  sigfillset(&all);
  // Blocks every signal before creating the thread, so the new thread inherits a full mask; the
  // caller's mask comes back right after.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attr, Reap, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

bool StartProgram(const std::string& program, std::u16string_view parameters, ShowMode show) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (show == ShowMode::kHidden) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The child gets an empty mask, default handling for every signal and a new session; without
  // these flags the two sets would be ignored.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string argument = ToUtf8(parameters);
  // The whole UTF-8 parameter string becomes one argv[1], or none when empty; `argument` must
  // outlive the posix_spawn call.
  char* argv[] = {const_cast<char*>(program.c_str()),
                  parameters.empty() ? nullptr : argument.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(rc));
    return false;
  }
  ReapInBackground(pid);
  return true;
}

bool ShellExecuteW(std::u16string_view file, std::u16string_view parameters, ShowMode show) {
  std::string program = HostPathOf(file);
  return !program.empty() && StartProgram(program, parameters, show);
}

DWORD GetModuleFileNameW(char16_t* buffer, DWORD capacity) {
  char* real = realpath("/proc/self/exe", nullptr);
  if (!real) return SetLastError(ERROR_FILE_NOT_FOUND), 0;
  std::string exe = real;
  free(real);
  size_t slash = exe.rfind('/');
  // Only a file directly in ProgramDir qualifies: ProgramDir/engine becomes \Windows\engine.
  if (exe.substr(0, slash) != ProgramDir()) return SetLastError(ERROR_FILE_NOT_FOUND), 0;
  std::u16string path = u"\\Windows\\" + ToUtf16(exe.substr(slash + 1));
  // Room is needed for the NUL: a 12-character path needs a capacity of at least 13, else nothing
  // is written.
  if (!buffer || path.size() >= capacity) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  WideCopy(buffer, capacity, path);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace kvgps
