// One page of the applet's sheet: a caption, the sheet it belongs to, and
// the moments the sheet tells it about.
#ifndef KVGPS_APPLET_SHEET_PAGE_H_
#define KVGPS_APPLET_SHEET_PAGE_H_

#include <QString>
#include <QWidget>

namespace kvgps {

class Sheet;

// Every page is laid out in the same logical pixels: 240 wide, as the
// handheld screen the layouts were made for, and as tall as its lowest row
// (the Status page's map, from 142 to 242).
constexpr int kPageWidth = 240;
constexpr int kPageHeight = 242;

class SheetPage : public QWidget {
 public:
  explicit SheetPage(const QString& caption) : caption_(caption) {
    setMinimumSize(kPageWidth, kPageHeight);
  }

  // Screen pixels per logical pixel, at least 1. A page keeps its layout in
  // logical pixels and shows it `scale` times as large; pages with controls
  // of their own scale those too.
  virtual void SetScale(int scale) {
    scale_ = scale < 1 ? 1 : scale;
    setMinimumSize(kPageWidth * scale_, kPageHeight * scale_);
  }
  int scale() const { return scale_; }

  const QString& caption() const { return caption_; }
  // The sheet, from the moment the page is added to it.
  Sheet* sheet() const { return sheet_; }
  void set_sheet(Sheet* sheet) { sheet_ = sheet; }

  // The page became the one shown, or stopped being it.
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  // The sheet's window became the active window while this page shows.
  virtual void OnWindowActivated() {}
  // The sheet lost its engine (it ended) or attached to a new one; the
  // sheet's link says which.
  virtual void OnEngineChanged() {}
  // Whether the page shows what it is for: laid out, with its controls.
  virtual bool ShowsContent() const { return false; }

 private:
  QString caption_;
  Sheet* sheet_ = nullptr;
  int scale_ = 1;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_SHEET_PAGE_H_
