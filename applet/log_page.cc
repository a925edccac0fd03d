/*
 * Lays out the Log page from the kPlaces table and maps five bitmap buttons to engine commands.
 * Refresh reads LogPath and LogFile from the engine key, then runs FillFolders, ListLogs,
 * SelectLog and ShowDisplay in that order. FolderChosen and LogActivated write the location back.
 * logs_, selected_log_ and log_file_ are shared by every step. ListLogs resets selected_log_ to
 * -1, so its callers select again afterwards. ShowDisplay picks each button's face and enables the
 * folder and log lists only while idle.
 */
#include "applet/log_page.h"

#include <QMessageBox>
#include <QPalette>
#include <QSignalBlocker>
#include <QStringList>

#include "applet/log_files.h"
#include "applet/log_info_dialog.h"
#include "applet/log_texts.h"
#include "applet/sheet.h"
#include "applet/widgets/bitmap_picture.h"
#include "client/shared_settings.h"
#include "contract/engine_registry.h"
#include "platform/beep.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// The page's width and height, which the list and the buttons follow.
constexpr int W = kPageWidth;
constexpr int H = kPageHeight;

using Place = ControlTable::Place;
constexpr unsigned kAny = ControlTable::kAnyLayout;

// Rects are in logical pixels at scale 1. The buttons are 44 wide and start 47 apart (x = 4, 51,
// 98, 145, 192). The list ends at 28 + H - 82 = H - 54, which is 4 pixels above the button row at
// H - 50.
constexpr Place kPlaces[] = {
    {kControlFolderIcon, QRect(4, 6, 16, 16), kAny},
    {kControlFolderList, QRect(24, 4, W - 28, 20), kAny},
    {kControlLogList, QRect(4, 28, W - 8, H - 82), kAny},
    {kControlRecord, QRect(4, H - 50, 44, 46), kAny},
    {kControlStop, QRect(51, H - 50, 44, 46), kAny},
    {kControlPlay, QRect(98, H - 50, 44, 46), kAny},
    {kControlProperties, QRect(145, H - 50, 44, 46), kAny},
    {kControlDelete, QRect(192, H - 50, 44, 46), kAny},
};

// Each command's button, in command order, and its faces: unavailable,
// available, active.
struct Button {
  // The control identifier that kPlaces places.
  int id;
  // Bitmap numbers handed to the button, in the order unavailable, available, active.
  int faces[3];
};
// Row i is also the command index the button reports and its slot in buttons_. ButtonPressed and
// ShowDisplay's faces[] depend on this matching LogCommand.
constexpr Button kButtons[] = {
    {kControlRecord, {205, 204, 206}},     {kControlStop, {202, 201, 201}},
    {kControlPlay, {196, 195, 197}},       {kControlProperties, {188, 189, 191}},
    {kControlDelete, {175, 176, 199}},
};

constexpr int kFolderIcon = 174;
// The lists' text height, in logical pixels.
constexpr int kFontPixels = 12;
constexpr const char* kCaption = "GPS Log";

using Face = BitmapPushButton::Face;

}  // namespace

// folders_ and list_ are made through controls_, which works because controls_ is declared before
// them and so is built first.
LogPage::LogPage()
    : SheetPage(QStringLiteral("Log")),
      controls_(this, kFontPixels),
      folders_(controls_.Make<QComboBox>(kPlaces, kControlFolderList)),
      list_(controls_.Make<SortableList>(kPlaces, kControlLogList)) {
  controls_.Make<BitmapPicture>(kPlaces, kControlFolderIcon, kFolderIcon);
  // buttons_ has five slots, one per kButtons row.
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
    const Button& b = kButtons[i];
    buttons_[i] = controls_.Make<BitmapPushButton>(kPlaces, b.id, i, b.faces[0], b.faces[1],
                                                   b.faces[2],
                                                   static_cast<BitmapPushButton::Listener*>(this));
  }
  // One column as wide as the list, without a heading: a tap on a heading
  // would sort the rows away from the names the commands act on.
  list_->InsertColumn(0, QString(), W - 2);
  list_->setHeaderHidden(true);
  // One tap activates a row, which makes LogActivated write the location at once.
  list_->SetOneClickActivate(true);
  list_->SetOnActivate([this](int row) { LogActivated(row); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Keys move the selection without activating: the commands act on what
    // is shown selected, never on a log the user moved away from.
    const int row = list_->FirstSelected();
    // This handler updates the page's choice but does not write it to the settings; only a tap
    // does that.
    if (row >= 0 && row < static_cast<int>(logs_.size())) {
      selected_log_ = row;
      log_file_ = logs_[row];
    }
  });
  // activated fires on the user's choice only, not on setCurrentIndex from FillFolders.
  connect(folders_, &QComboBox::activated, this, [this](int index) { FolderChosen(index); });
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  // Places every control at its logical size before the page first shows.
  SetScale(1);
}

LogPage::~LogPage() = default;

QRect LogPage::LogicalPlace(int id) { return ControlTable::Find(kPlaces, id).rect; }

void LogPage::SetScale(int scale) {
  SheetPage::SetScale(scale);
  controls_.PlaceAll(this->scale());
  // As wide as the list inside its frame: one column, no sideways scrolling.
  list_->setColumnWidth(0, (LogicalPlace(kControlLogList).width() - 2) * this->scale());
}

void LogPage::OnSetActive() {
  // Before the first activation, OnEngineChanged does nothing and ShowsContent reports false.
  laid_out_ = true;
  Refresh();
}

void LogPage::OnEngineChanged() {
  // An engine that ended records and replays nothing; a new one is asked.
  if (laid_out_) ShowDisplay(EngineDisplay());
}

void LogPage::Refresh() {
  // When the key cannot be opened, the previous values of log_path_ and log_file_ stay.
  if (RegKey key = OpenEngineKey()) {
    ReadRegText(key.get(), kLogPathValue.name, kLogPathValue.max_bytes, &log_path_);
    ReadRegText(key.get(), kLogFileValue.name, kLogFileValue.max_bytes, &log_file_);
  }
  FillFolders();
  ListLogs();
  if (!logs_.empty()) {
    // A stored log missing from the folder selects row 0. SelectLog then sets log_file_ to that
    // row's name, which is not written until a tap.
    int found = 0;
    for (int i = 0; i < static_cast<int>(logs_.size()); ++i) {
      if (WideEqualsNoCase(logs_[i], log_file_)) {
        found = i;
        break;
      }
    }
    SelectLog(found);
    list_->setFocus();
  } else {
    folders_->setFocus();
  }
  ShowDisplay(EngineDisplay());
}

LogPage::Display LogPage::EngineDisplay() const {
  // With no sheet or no link, the page shows idle.
  EngineLink* link = sheet() != nullptr ? sheet()->link() : nullptr;
  if (link != nullptr && link->IsRecording()) return Display::kRecording;
  if (link != nullptr && link->IsPlaying()) return Display::kReplaying;
  return Display::kIdle;
}

void LogPage::FillFolders() {
  // No change signal reaches listeners while the combo box is rebuilt.
  const QSignalBlocker quiet(folders_);
  folders_->clear();
  const std::vector<std::u16string> folders = LogFolders();
  for (const std::u16string& folder : folders) {
    folders_->addItem(QString::fromStdU16String(folder));
  }
  // A stored path that matches no entry falls back to the first entry.
  selected_folder_ = 0;
  for (int i = 0; i < static_cast<int>(folders.size()); ++i) {
    if (WideEqualsNoCase(folders[i], log_path_)) {
      selected_folder_ = i;
      break;
    }
  }
  // The entry's own spelling: a stored path that matches it in another
  // case names no folder on a file system that tells cases apart.
  log_path_ = folders[selected_folder_];
  folders_->setCurrentIndex(selected_folder_);
}

void LogPage::FolderChosen(int index) {
  // Ignores an out-of-range index, such as -1.
  if (index < 0 || index >= folders_->count()) return;
  selected_folder_ = index;
  log_path_ = folders_->itemText(index).toStdU16String();
  ListLogs();
  SelectFirstOrNone();
  WriteLocation();
  // folders_ is enabled only in the idle display, so a choice always comes from idle.
  ShowDisplay(Display::kIdle);
}

void LogPage::LogActivated(int row) {
  if (row < 0 || row >= static_cast<int>(logs_.size())) return;
  selected_log_ = row;
  log_file_ = logs_[row];
  WriteLocation();
}

void LogPage::WriteLocation() { WriteSharedLogLocation(log_path_, log_file_.c_str()); }

void LogPage::ListLogs() {
  // Blocking signals keeps the selection handler from running while the rows and logs_ disagree.
  const QSignalBlocker quiet(list_);
  list_->DeleteAllItems();
  // Qualified because the member ListLogs hides the free function.
  logs_ = kvgps::ListLogs(log_path_);
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(logs_.size()));
  for (const std::u16string& log : logs_) texts.append(LogListText(log));
  list_->InsertItems(texts);
  // log_file_ is left as it was, so Refresh and Record can find that log again.
  selected_log_ = -1;
}

// An out-of-range index changes nothing. The blocker keeps the selection handler from repeating
// these assignments.
void LogPage::SelectLog(int index) {
  if (index < 0 || index >= static_cast<int>(logs_.size())) return;
  const QSignalBlocker quiet(list_);
  selected_log_ = index;
  log_file_ = logs_[index];
  list_->SelectOnly(index);
}

void LogPage::SelectFirstOrNone() {
  if (!logs_.empty()) {
    SelectLog(0);
    list_->setFocus();
  } else {
    selected_log_ = -1;
    log_file_.clear();
    folders_->setFocus();
  }
}

std::u16string LogPage::selected_file() const {
  return selected_log_ >= 0 ? logs_[selected_log_] : std::u16string();
}

QString LogPage::selected_title() const {
  return selected_log_ >= 0 ? list_->ItemText(selected_log_, 0) : QString();
}

void LogPage::ShowDisplay(Display display) {
  display_ = display;
  const bool idle = display == Display::kIdle;
  // Replay, properties and delete are offered only when the folder has logs.
  const Face with_logs = logs_.empty() ? Face::kUnavailable : Face::kAvailable;
  Face faces[5];
  switch (display) {
    case Display::kIdle:
      faces[kRecord] = Face::kAvailable;
      faces[kStop] = Face::kUnavailable;
      faces[kPlay] = faces[kProperties] = faces[kDelete] = with_logs;
      break;
    case Display::kRecording:
      faces[kRecord] = Face::kActive;
      faces[kStop] = Face::kAvailable;
      faces[kPlay] = faces[kProperties] = faces[kDelete] = Face::kUnavailable;
      break;
    case Display::kReplaying:
      faces[kRecord] = Face::kUnavailable;
      faces[kStop] = Face::kAvailable;
      faces[kPlay] = Face::kActive;
      faces[kProperties] = faces[kDelete] = Face::kUnavailable;
      break;
  }
  // faces[i] belongs to command i, the same order as buttons_.
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) buttons_[i]->ShowFace(faces[i]);
  folders_->setEnabled(idle);
  list_->setEnabled(idle);
  // In the other states the lists are disabled. Idle selects the current row again, or the first
  // row when none is selected.
  if (idle) {
    list_->setFocus();
    if (!logs_.empty()) SelectLog(selected_log_ >= 0 ? selected_log_ : 0);
  }
}

// command is the index the button was made with in the constructor.
void LogPage::ButtonPressed(int command) {
  switch (command) {
    case kRecord:
      return Record();
    case kStop:
      return Stop();
    case kPlay:
      return Play();
    case kProperties:
      return Properties();
    case kDelete:
      return Delete();
  }
}

void LogPage::Record() {
  EngineLink* link = sheet()->link();
  // With no link or a refusal, the page only beeps; the display stays as it was.
  if (link == nullptr || !link->StartRecording(log_path_)) {
    MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  // The recording's file is there now, under its busy name: show it.
  const std::u16string remembered = log_file_;
  // If the remembered name is not among the new rows, no row is selected. The list is disabled
  // while recording anyway.
  ListLogs();
  for (int i = 0; i < static_cast<int>(logs_.size()); ++i) {
    if (logs_[i] == remembered) SelectLog(i);
  }
  ShowDisplay(Display::kRecording);
}

void LogPage::Stop() {
  EngineLink* link = sheet()->link();
  // Only a stopped recording lists the folder again. A stopped replay leaves the list alone, and
  // without a link the page just returns to idle.
  if (link != nullptr && link->IsRecording()) {
    link->StopRecording();
    ListLogs();
    SelectFirstOrNone();
  } else if (link != nullptr) {
    link->StopPlayback();
  }
  ShowDisplay(Display::kIdle);
}

void LogPage::Play() {
  if (selected_log_ < 0) return;
  EngineLink* link = sheet()->link();
  if (link == nullptr || !link->StartPlayback(log_path_, logs_[selected_log_])) {
    MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  ShowDisplay(Display::kReplaying);
}

void LogPage::Properties() {
  if (selected_log_ < 0) return;
  // The index is kept because ListLogs resets the selection; the row at that index is selected
  // again afterwards.
  const int previous = selected_log_;
  const std::u16string file = logs_[previous];
  LogInfoDialog dialog(log_path_, file, scale(), this);
  if (dialog.exec() == QDialog::Accepted) {
    std::u16string renamed;
    // Only kRenamed lists the folder again. kTooLong warns the user; kUnchanged and kFailed leave
    // the page as it is.
    switch (RetitleLog(log_path_, file, dialog.title(), kUntitledLog, &renamed)) {
      case Retitle::kRenamed:
        ListLogs();
        break;
      case Retitle::kTooLong:
        QMessageBox::warning(this, QString::fromLatin1(kCaption),
                             QStringLiteral("This title is too long to be kept in the log's file "
                                            "name. Please choose a shorter one."));
        break;
      case Retitle::kUnchanged:
      case Retitle::kFailed:
        break;
    }
  }
  list_->setFocus();
  SelectLog(previous);
}

void LogPage::Delete() {
  if (selected_log_ < 0) return;
  BitmapPushButton* button = buttons_[kDelete];
  // repaint() paints at once, so the button looks pressed while the modal box runs.
  button->ShowFace(Face::kActive);
  button->repaint();
  const QString question = QStringLiteral("Delete Log\n\"%1\"?").arg(selected_title());
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kCaption), question,
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  if (box.exec() == QMessageBox::Ok) {
    DeleteFileW(log_path_ + logs_[selected_log_]);
    ListLogs();
    SelectFirstOrNone();
  }
  // The button is restored whether or not the user confirmed. ShowDisplay then selects a row
  // again.
  button->ShowFace(Face::kAvailable);
  button->repaint();
  ShowDisplay(Display::kIdle);
}

}  // namespace kvgps
