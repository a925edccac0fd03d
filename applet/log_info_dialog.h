// The log information dialog, "Info": one log's title, start date, start
// time with length, size and file name, with the title the one field the
// user may change. It only shows and collects; the Log page renames the log
// when the title changed (log_files.h).
#ifndef KVGPS_APPLET_LOG_INFO_DIALOG_H_
#define KVGPS_APPLET_LOG_INFO_DIALOG_H_

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>
#include <string_view>

namespace kvgps {

class LogInfoDialog : public QDialog {
 public:
  // The most characters the title field takes.
  static constexpr int kTitleChars = 48;

  // For log `file` in `folder`, shown `scale` times as large as the page's
  // logical pixels.
  LogInfoDialog(std::u16string_view folder, std::u16string_view file, int scale,
                QWidget* parent = nullptr);

  // The title field's text: as opened until the dialog ends with OK.
  std::u16string title() const { return title_; }

  QString date_text() const { return date_->text(); }
  QString time_text() const { return time_->text(); }
  QString size_text() const { return size_->text(); }
  QLineEdit* title_field() const { return title_field_; }

  void accept() override;

 private:
  std::u16string title_;
  QLineEdit* title_field_;
  QLabel* date_;
  QLabel* time_;
  QLabel* size_;
  QPlainTextEdit* file_name_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_INFO_DIALOG_H_
