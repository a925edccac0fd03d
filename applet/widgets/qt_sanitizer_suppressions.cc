// Built into every program that paints with Qt when a sanitizer checks it
// (see applet/widgets/CMakeLists.txt). Each sanitizer's runtime looks its
// function up by name; nothing else calls them.

// Qt's painter and image code split large jobs among the threads of Qt's
// own pool, which hands work over and waits for it on futexes inside Qt's
// uninstrumented libraries; ThreadSanitizer cannot see that hand-over, so
// memory Qt frees on a pool thread looks as if it raced with the thread
// that made it. Reports whose racing access comes from Qt's libraries are
// left out; our code, which runs on the applet's one thread, stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}

// Fontconfig (under Qt's font database) and libdbus (under the X platform's
// accessibility bridge) keep caches they never free at exit; without this,
// LeakSanitizer would end every Qt program with them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
