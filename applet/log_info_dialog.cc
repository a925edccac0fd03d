/*
 * Builds the Info dialog for one log: it parses the file name for title, start and length, and
 * asks log_files for the size. It shows the date, the time with seconds, the size and the
 * read-only file name in a grid with icons. It keeps the edited title only when the dialog ends
 * with OK.
 */
#include "applet/log_info_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>

#include "applet/log_files.h"
#include "applet/log_texts.h"
#include "applet/widgets/bitmaps.h"
#include "contract/log_names.h"

namespace kvgps {

namespace {

constexpr int kDateIcon = 194;
constexpr int kTimeIcon = 200;
constexpr int kSizeIcon = 198;
// The dialog's text height in logical pixels.
constexpr int kFontPixels = 12;

// Gives an empty label when Bitmap has no picture, so the grid row keeps its place. Otherwise the
// bitmap is scaled by the whole-number factor.
QLabel* Icon(int number, int scale, QWidget* parent) {
  auto* icon = new QLabel(parent);
  const QPixmap& bitmap = Bitmap(number);
  if (!bitmap.isNull()) icon->setPixmap(bitmap.scaled(bitmap.size() * scale));
  return icon;
}

}  // namespace

LogInfoDialog::LogInfoDialog(std::u16string_view folder, std::u16string_view file, int scale,
                             QWidget* parent)
    : QDialog(parent),
      title_field_(new QLineEdit(this)),
      date_(new QLabel(this)),
      time_(new QLabel(this)),
      size_(new QLabel(this)),
      file_name_(new QPlainTextEdit(this)) {
  setWindowTitle(QStringLiteral("Info"));
  QFont font = this->font();
  font.setPixelSize(kFontPixels * scale);
  setFont(font);

  const LogName log = ParseLogName(file);
  // A log without a title opens with the placeholder, so title() returns kUntitledLog unless the
  // user edits it.
  title_ = log.title.empty() ? std::u16string(kUntitledLog) : log.title;
  title_field_->setMaxLength(kTitleChars);
  title_field_->setText(QString::fromStdU16String(title_));
  date_->setText(LogDateText(log.start));
  time_->setText(LogTimeText(log.start) + QStringLiteral(" (%1 sec)").arg(log.seconds));
  // Integer division rounds down: 1023 bytes shows "0 KB" and 2048 shows "2 KB".
  size_->setText(QStringLiteral("%1 KB").arg(LogSize(folder, file) / 1024));
  file_name_->setPlainText(QString::fromStdU16String(std::u16string(file)));
  file_name_->setReadOnly(true);
  // Three text lines plus 8 logical pixels of margin. At scale 2 that is 3*12*2 + 16 = 88 pixels.
  file_name_->setMaximumHeight(3 * kFontPixels * scale + 8 * scale);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* grid = new QGridLayout(this);
  grid->addWidget(title_field_, 0, 0, 1, 2);
  grid->addWidget(Icon(kDateIcon, scale, this), 1, 0);
  grid->addWidget(date_, 1, 1);
  grid->addWidget(Icon(kTimeIcon, scale, this), 2, 0);
  grid->addWidget(time_, 2, 1);
  grid->addWidget(Icon(kSizeIcon, scale, this), 3, 0);
  grid->addWidget(size_, 3, 1);
  grid->addWidget(file_name_, 4, 0, 1, 2);
  grid->addWidget(buttons, 5, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  title_field_->setFocus();
}

void LogInfoDialog::accept() {
  // Stored before QDialog::accept, so title() already holds the edit when exec() returns Accepted.
  // left() keeps it to kTitleChars.
  title_ = title_field_->text().left(kTitleChars).toStdU16String();
  QDialog::accept();
}

}  // namespace kvgps
