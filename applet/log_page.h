// The Log page: chooses the folder the engine records into (the documents
// folder or the same folder on a storage card), lists the logs there, and
// records, stops, replays, retitles and deletes them.
//
// Recording and replaying are the engine's: the page names the folder and
// the file and sends the command. Which commands a tap can start follows the
// engine, asked at every activation and told by every command's answer:
// idle (record, and with logs replay, properties, delete), recording (stop)
// or replaying (stop). A command the engine refuses beeps the desktop's
// warning sound.
//
// The folder ("LogPath") and the chosen log ("LogFile") are the engine's
// settings too: read at every activation, and written when the user picks
// another folder or taps a log; the page's other changes to them (after a
// stop, a deletion, a log gone missing) stay in the page until then.
#ifndef KVGPS_APPLET_LOG_PAGE_H_
#define KVGPS_APPLET_LOG_PAGE_H_

#include <QComboBox>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "applet/control_table.h"
#include "applet/sheet_page.h"
#include "applet/widgets/bitmap_push_button.h"
#include "applet/widgets/sortable_list.h"

namespace kvgps {

// The page's controls by their dialog identifiers.
enum LogControl : int {
  kControlRecord = 1005,
  kControlStop = 1006,
  kControlPlay = 1007,
  kControlProperties = 1008,
  kControlDelete = 1009,
  kControlLogList = 1010,
  kControlFolderList = 1011,
  kControlFolderIcon = 1039,
};

// The commands, by the index their button reports.
enum LogCommand : int { kRecord = 0, kStop = 1, kPlay = 2, kProperties = 3, kDelete = 4 };

class LogPage : public SheetPage, private BitmapPushButton::Listener {
 public:
  enum class Display { kIdle, kRecording, kReplaying };

  LogPage();
  ~LogPage() override;

  void SetScale(int scale) override;
  void OnSetActive() override;
  void OnEngineChanged() override;
  bool ShowsContent() const override { return laid_out_; }

  // The control with this identifier, null for another number.
  QWidget* control(int id) const { return controls_.control(id); }
  // Where a control stands in logical pixels: its place at scale 1.
  static QRect LogicalPlace(int id);

  // What the page holds now.
  const std::u16string& log_path() const { return log_path_; }
  const std::u16string& log_file() const { return log_file_; }
  const std::vector<std::u16string>& logs() const { return logs_; }
  int selected_log() const { return selected_log_; }
  // The selected log: its file name, and its text as the list shows it.
  // Both empty when none is.
  std::u16string selected_file() const;
  QString selected_title() const;
  Display display() const { return display_; }
  BitmapPushButton* button(LogCommand command) const { return buttons_[command]; }
  SortableList* log_list() const { return list_; }
  QComboBox* folder_list() const { return folders_; }

  // What a tap on a command's button does.
  void ButtonPressed(int command) override;

 private:
  // Reads the folder and log from the engine's settings, lists both and
  // shows what the engine does.
  void Refresh();
  void FillFolders();
  void FolderChosen(int index);
  void LogActivated(int row);
  // Lists the logs of the folder `log_path_` names.
  void ListLogs();
  // Selects the first log when there is any, else none.
  void SelectFirstOrNone();
  void SelectLog(int index);
  // What the engine does now, idle without an engine.
  Display EngineDisplay() const;
  void ShowDisplay(Display display);
  void WriteLocation();
  void Record();
  void Stop();
  void Play();
  void Properties();
  void Delete();

  ControlTable controls_;
  QComboBox* folders_;
  SortableList* list_;
  std::array<BitmapPushButton*, 5> buttons_;
  std::u16string log_path_;
  std::u16string log_file_;
  int selected_folder_ = -1;
  int selected_log_ = -1;
  std::vector<std::u16string> logs_;  // in the list's order
  Display display_ = Display::kIdle;
  bool laid_out_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_PAGE_H_
