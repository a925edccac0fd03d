// The engine program from start to end: command words, single instance,
// wake-up registration, engine window and shared blocks, restoring the
// receiver, the message loop and an orderly shutdown.
#ifndef KVGPS_ENGINE_ENGINE_MAIN_H_
#define KVGPS_ENGINE_ENGINE_MAIN_H_

#include <string_view>

namespace kvgps {

// Runs the engine for `command_line` (the whole of it, compared
// case-sensitively with "GPSUNSUSPEND", "GPSKILL" and "GPSPERSISTENT").
// Answers the process's exit code.
int RunEngine(std::u16string_view command_line);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_ENGINE_MAIN_H_
