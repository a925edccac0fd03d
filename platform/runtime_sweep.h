// Clearing away what ended processes left in the runtime directory.
//
// A process killed without warning leaves its window sockets and title files
// behind, and blocks whose last holder it was. Nothing else would ever remove
// them, so the engine sweeps the runtime directory of its home once as it
// starts. Only what belongs to no live process goes:
//   - a window socket nobody listens on (a connection is refused), with its
//     title file;
//   - a title file without a socket;
//   - a temporary name (TemporaryPath()) whose process has ended;
//   - a shared-memory block that no process holds.
// A window's socket is linked to its final name only once it listens, and a
// block only once its creator holds it, so an object being made at the
// moment of the sweep is never taken for a leftover. Mutex lock files stay:
// their names are few and fixed, and removing one could let two holders in.
#ifndef KVGPS_PLATFORM_RUNTIME_SWEEP_H_
#define KVGPS_PLATFORM_RUNTIME_SWEEP_H_

namespace kvgps {

// Sweeps the runtime directory of the current home; answers how many
// entries it removed. Safe beside live processes of the same home.
int SweepRuntimeDir();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_RUNTIME_SWEEP_H_
