// Starting programs, and the running program's own path.
//
// Programs are started detached, the way the shell starts them: in a
// session of their own (a terminal's hang-up or Ctrl-C does not reach
// them), with default signal handling and an empty signal mask whatever the
// starter had, stdin from /dev/null, and the starter's environment (so an
// engine started by a client shares the client's KVGPS_HOME). A program
// started hidden also writes its stdout and stderr to /dev/null; a shown
// one inherits them.
//
// The starter never leaves a zombie: a small detached thread waits for each
// started program. No SIGCHLD handler is installed, so this is safe inside
// a library loaded by another program; a program that ignores SIGCHLD or
// reaps every child itself is fine too.
//
// The parameters travel as one argument, argv[1], exactly as given (none
// when empty), so a program compares its command line with "GPSPERSISTENT"
// and the like as a whole.
#ifndef KVGPS_PLATFORM_PROCESS_H_
#define KVGPS_PLATFORM_PROCESS_H_

#include <string>
#include <string_view>

#include "platform/types.h"

namespace kvgps {

enum class ShowMode { kHidden, kShown };

// Starts the program at the host path `program`. True once it runs; false
// with the last error set when it cannot be executed (missing, not
// executable, ...).
bool StartProgram(const std::string& program, std::u16string_view parameters, ShowMode show);

// The same for a program named by a CE path (platform/files.h).
bool ShellExecuteW(std::u16string_view file, std::u16string_view parameters, ShowMode show);

// The running program's own path as a CE path, "\Windows\<file name>"
// (its folder is "\Windows\", see ProgramDir), written with a terminating
// NUL into `buffer` of `capacity` characters. Answers the length without
// the NUL, or 0 with the last error set: ERROR_INSUFFICIENT_BUFFER when it
// does not fit (nothing is written: a cut path would name another file),
// ERROR_FILE_NOT_FOUND when the program lives elsewhere (a foreign program
// that loaded the control-panel library).
DWORD GetModuleFileNameW(char16_t* buffer, DWORD capacity);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_PROCESS_H_
