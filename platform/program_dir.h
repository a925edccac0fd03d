// The folder that CE paths call "\Windows\": where the system's programs
// live, one folder for every process of one home.
//
// A program of the system finds its siblings beside itself (the build tree
// and an install both keep them side by side). Every other process (a
// client program built elsewhere, a script that loads the control-panel
// library from a lib/ folder) finds the folder of the engine that last ran
// in its home, which the engine records there at start-up. So the stored
// "\Windows\kvgpseng" names the same program for all of them, and a client
// from anywhere can find or start the engine.
//
// In order, the first that holds the engine program (from 3 on, record and
// program alike must be ones only this user or root can have written: a
// home open to others must not let them choose what our clients start):
//   1. $KVGPS_PROGRAM_DIR, taken as it is (an explicit choice, not checked);
//   2. the folder of the module running this code (the program, or the
//      shared library it was loaded from);
//   3. the folder recorded in the home ($KVGPS_HOME/program-dir);
//   4. the programs folder of the install the module belongs to (the
//      control-panel library in <prefix>/lib finds <prefix>/bin), which
//      holds for an install to any prefix;
//   5. the folder the system installs its programs to;
// and when none does, the module's own folder.
#ifndef KVGPS_PLATFORM_PROGRAM_DIR_H_
#define KVGPS_PLATFORM_PROGRAM_DIR_H_

#include <string>

namespace kvgps {

// The program whose presence marks the system's program folder.
inline constexpr const char* kEngineProgramFile = "kvgpseng";

// The host folder "\Windows\" names, without a trailing '/'. Read anew on
// every call (the home and the environment may change in tests).
std::string ProgramDir();

// Records the calling module's folder in the home as the program folder,
// when the engine program lives there. The engine calls it at start-up.
// False when it could not be written.
bool RecordProgramDir();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_PROGRAM_DIR_H_
