// What the settings applet costs while the Simulator gives one fix a second:
//  - the applet's CPU share and resident memory, as its own process, with
//    each page open (the page the applet opens on);
//  - the engine's CPU share with the applet beside it, against the same
//    engine alone in the seconds before (the ratio is what we watch);
//  - how much of the page one fix repaints, as a sheet in this process sees
//    its paint events;
//  - how long the Log page takes from its activation to its list shown,
//    with 1 000 and 10 000 logs in its folder, beside the bare listing of
//    that folder by the platform (the floor any page would pay).
// CPU comes from each process's CPU clock, in nanoseconds, so a share of a
// few hundredths of a percent still reads.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "applet/applet_app.h"
#include "applet/log_page.h"
#include "applet/sheet.h"
#include "applet/sheet_settings.h"
#include "applet/status_page.h"
#include "bench/common/process_measure.h"
#include "client/engine_link.h"
#include "contract/engine_registry.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// CPU share, in percent, of each process over the same `seconds`.
void Measure(int seconds, pid_t a, double* share_a, pid_t b = 0, double* share_b = nullptr) {
  const double a0 = bench::CpuSeconds(a), b0 = b ? bench::CpuSeconds(b) : 0;
  sleep(seconds);
  *share_a = 100 * (bench::CpuSeconds(a) - a0) / seconds;
  if (b) *share_b = 100 * (bench::CpuSeconds(b) - b0) / seconds;
}

// kavrin-gps of this build on Qt's offscreen platform, unless the caller's
// environment names another.
pid_t StartApplet() {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "offscreen",
           1);
    execl(KVGPS_BIN_DIR "/kavrin-gps", "kavrin-gps", nullptr);
    _exit(127);
  }
  return pid;
}

void StopProcess(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool WaitForSheet() {
  for (int i = 0; i < 300; ++i) {
    if (FindWindowW(nullptr, kSheetTitle) != 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

// The C++ class of a widget: the display widgets carry no meta-object of
// their own.
std::string ClassName(QObject* object) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*object).name(), nullptr, nullptr, &status);
  std::string readable = status == 0 ? name : typeid(*object).name();
  free(name);
  return readable;
}

// Counts the area of what the page's widgets paint, in pixels (the sheet
// runs at scale 1, so they are the page's logical ones).
class PaintArea : public QObject {
 public:
  void WatchAll(QWidget* root) {
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  long long pixels = 0;
  std::map<std::string, long long> by_class;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
        const long long area = static_cast<long long>(r.width()) * r.height();
        pixels += area;
        by_class[ClassName(watched)] += area;
      }
    }
    return false;
  }
};

// Qt's application for one in-process measurement, on the offscreen
// platform unless the caller's environment names another. Each measurement
// makes its own, one after the other.
class QtApplication {
 public:
  QtApplication() {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[18] = "bench_applet_cost";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// The repainted share of the page, in percent, averaged over `fixes`
// periodic fixes once the page is live; each widget's part in *by_widget.
double RepaintedPercent(int fixes, std::map<std::string, double>* by_widget) {
  QtApplication app;
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  PaintArea area;
  area.WatchAll(page);
  const double page_pixels = 240.0 * 242.0;
  // Past the page's first full paint, the paints of `fixes` seconds of
  // periodic fixes are summed.
  long long at_start = 0;
  bool measured = false;
  QTimer::singleShot(3000, &sheet, [&] {
    at_start = area.pixels;
    area.by_class.clear();
  });
  QTimer::singleShot(3000 + fixes * 1000, &sheet, [&] {
    measured = true;
    sheet.reject();
  });
  sheet.Run();
  if (!measured) return -1;
  for (const auto& [widget, pixels] : area.by_class) {
    (*by_widget)[widget] = 100.0 * pixels / fixes / page_pixels;
  }
  return 100.0 * (area.pixels - at_start) / fixes / page_pixels;
}

// Fills the documents' log folder with `count` logs (every tenth titled)
// beside the ones made before.
void MakeLogs(int count) {
  const std::string dir = HostPathOf(kDefaultLogPath);
  mkdir(dir.c_str(), 0700);
  for (int i = 0; i < count; ++i) {
    char name[64];
    snprintf(name, sizeof name, "GPS2004%02d%02d%02d%02d%02d-%d%s.pgl", 1 + i % 12, 1 + i % 28,
             i / 3600 % 24, i / 60 % 60, i % 60, i, i % 10 == 0 ? "-5472697020" : "");
    std::ofstream(dir + name) << "$GPGGA\r\n";
  }
}

struct ListTimes {
  double page_ms;     // activation to the list painted, the best of the runs
  double listing_ms;  // the platform's listing of the folder alone, likewise
};

// Times the Log page of a sheet attached to the running engine: each run
// shows the Status page, then activates the Log page and paints it.
ListTimes LogPageTimes(int runs) {
  QtApplication app;
  Sheet sheet;
  AddAppletPages(&sheet);
  ListTimes best{1e9, 1e9};
  if (!sheet.Open(&Sheet::ConnectToEngine, false)) return best;
  sheet.show();
  auto* page = static_cast<LogPage*>(sheet.page(kLogPage));
  for (int run = 0; run < runs; ++run) {
    sheet.ShowPage(kStatusPage);
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    sheet.ShowPage(kLogPage);
    page->log_list()->repaint();
    QApplication::processEvents();
    best.page_ms = std::min(best.page_ms, timer.nsecsElapsed() / 1e6);

    timer.start();
    const size_t found = FindFiles(std::u16string(kDefaultLogPath) + u"*.pgl").size();
    best.listing_ms = std::min(best.listing_ms, timer.nsecsElapsed() / 1e6);
    if (found != page->logs().size()) fprintf(stderr, "the page lists %zu of %zu logs\n",
                                               page->logs().size(), found);
  }
  return best;
}

int Run(int seconds) {
  testing::TestHome home;
  const std::string sys = home.path() + "/sys";
  mkdir(sys.c_str(), 0700);
  setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, 0);
  SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage});
  testing::EngineProcess engine("GPSPERSISTENT");
  if (engine.WaitReady() == 0) {
    fprintf(stderr, "the engine did not come up\n");
    return 1;
  }
  {
    std::unique_ptr<EngineLink> link = EngineLink::Connect();
    if (!link || !link->SelectDevice(0, 0) || !link->SetRunning(true)) {
      fprintf(stderr, "the Simulator did not start\n");
      return 1;
    }
  }
  sleep(2);
  double engine_alone = 0;
  Measure(seconds, engine.pid(), &engine_alone);

  // Each page in turn as the one the applet opens on.
  struct Cost {
    const char* page;
    int32_t index;
    double applet = 0, engine_beside = 0;
    long rss = 0, peak = 0;
  } costs[] = {{"Status", kStatusPage}, {"GPS", kGpsPage}, {"Log", kLogPage}};
  for (Cost& cost : costs) {
    SaveSheetSettings({kDegreesMinutes, kKmh, cost.index});
    const pid_t applet_pid = StartApplet();
    if (!WaitForSheet()) {
      fprintf(stderr, "the applet's sheet did not show\n");
      StopProcess(applet_pid);
      return 1;
    }
    sleep(3);  // past its start
    Measure(seconds, applet_pid, &cost.applet, engine.pid(), &cost.engine_beside);
    cost.rss = bench::StatusKiB(applet_pid, "VmRSS");
    cost.peak = bench::StatusKiB(applet_pid, "VmHWM");
    StopProcess(applet_pid);
    // The next applet must not find this one's window.
    for (int tries = 0; tries < 50 && FindWindowW(nullptr, kSheetTitle) != 0; ++tries) {
      usleep(100 * 1000);
    }
  }
  SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage});

  std::map<std::string, double> by_widget;
  const double repainted = RepaintedPercent(seconds, &by_widget);

  MakeLogs(1000);
  const ListTimes thousand = LogPageTimes(5);
  MakeLogs(10000);  // the same names again, and 9 000 more
  const ListTimes ten_thousand = LogPageTimes(5);

  printf("Simulator at 1 fix/s, %d s each\n", seconds);
  printf("  engine CPU alone               %8.3f %%\n", engine_alone);
  for (const Cost& cost : costs) {
    printf("  %s page open\n", cost.page);
    printf("    applet CPU                   %8.3f %%\n", cost.applet);
    printf("    applet resident memory       %8.1f MiB (peak %.1f MiB)\n", cost.rss / 1024.0,
           cost.peak / 1024.0);
    printf("    engine CPU beside the applet %8.3f %%\n", cost.engine_beside);
    printf("    engine with / without applet %8.2f\n",
           engine_alone > 0 ? cost.engine_beside / engine_alone : 0);
  }
  printf("  Status page repainted per fix  %8.1f %% of its pixels\n", repainted);
  for (const auto& [widget, percent] : by_widget) {
    printf("    %-28s %8.1f %%\n", widget.c_str(), percent);
  }
  printf("Log page, activation to its list shown (best of 5)\n");
  for (const auto& [logs, times] : {std::pair{1000, thousand}, std::pair{10000, ten_thousand}}) {
    printf("  %5d logs: page %8.1f ms, bare listing %8.1f ms, ratio %6.2f\n", logs, times.page_ms,
           times.listing_ms, times.listing_ms > 0 ? times.page_ms / times.listing_ms : 0);
  }
  return 0;
}

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--seconds=", 0) == 0) seconds = atoi(argv[i] + 10);
  }
  if (seconds < 1) seconds = 1;
  return kvgps::Run(seconds);
}
