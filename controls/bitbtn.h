// TBitBtn: a push button that draws a glyph beside its caption by the classic bitmap
// button rules (layout, spacing, margin, transparent bottom-left colour), with the
// modal result, cancel and default settings of a dialog button, and its storing to and
// reading from a window description.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPushButton>
#include <QRect>
#include <QString>

class QShortcut;

namespace formdesc {
struct Object;
}

enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Modal results a button hands to its dialog when clicked; 0 means none.
using TModalResult = int;
constexpr TModalResult mrNone = 0;

// Where the glyph and the caption go inside a button's drawing area.
struct TGlyphPlacement {
  QRect glyph;    // empty when there is no glyph
  QRect caption;  // empty when there is no caption
};

class TBitBtn : public QPushButton {
  Q_OBJECT

 public:
  // Defaults of the classic bitmap button.
  static constexpr int kDefaultWidth = 75;
  static constexpr int kDefaultHeight = 25;
  static constexpr int kDefaultSpacing = 4;
  static constexpr int kDefaultMargin = -1;  // automatic: glyph and caption centred
  static constexpr int kDefaultNumGlyphs = 1;

  explicit TBitBtn(QWidget* parent = nullptr);
  ~TBitBtn() override;

  QString Caption() const { return text(); }
  virtual void SetCaption(const QString& caption);
  QString Hint() const { return hint_; }
  virtual void SetHint(const QString& hint);
  // The hint shows as a tool tip only while ShowHint is on (off by default).
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool on);

  // The glyph as the picture it was given, and as the bytes of its BMP file.
  QImage Glyph() const { return glyph_; }
  QByteArray GlyphData() const { return glyphData_; }
  // Takes a BMP file's bytes; bytes that are no BMP give an empty glyph (false).
  bool SetGlyphData(const QByteArray& bmp);
  // Takes a picture; it is kept as a 32-bit BMP with zero alpha bytes.
  void SetGlyph(const QImage& image);
  void ClearGlyph();

  int NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(int n);  // 1 to 4 state images side by side; others are ignored
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout layout);
  int Spacing() const { return spacing_; }
  void SetSpacing(int spacing);
  int Margin() const { return margin_; }
  void SetMargin(int margin);
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }
  // Escape (Cancel) or Enter (Default) anywhere in the window presses the button. With
  // neither, Enter (either key) presses it while it has the focus, as the space bar does.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool on);
  bool Default() const { return default_; }
  void SetDefault(bool on);

  // The size of one state image of the glyph (empty without a glyph).
  QSize GlyphSize() const;
  // Places glyph and caption inside `area` by the layout, spacing and margin rules.
  TGlyphPlacement CalcPlacement(const QRect& area) const;
  // The drawing area inside the button's frame.
  QRect DrawingArea() const;

  // Writes the button's stored properties into `object` (Left, Top, Width and Height
  // always, the others only when they differ from their defaults).
  virtual void WriteProperties(formdesc::Object* object) const;
  // Applies the stored properties the button knows; others are left to the caller.
  // A value of the wrong type fails with a message naming the property.
  virtual bool ReadProperties(const formdesc::Object& object, QString* error);

  static QString LayoutName(TButtonLayout layout);
  static bool LayoutFromName(const QString& name, TButtonLayout* layout);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Which of caption, hint and glyph are written to a description.
  virtual bool IsCaptionStored() const { return !Caption().isEmpty(); }
  virtual bool IsHintStored() const { return !hint_.isEmpty(); }
  virtual bool IsGlyphStored() const { return !glyphData_.isEmpty(); }
  // Sets the texts without any side effect a subclass attaches to SetCaption/SetHint.
  void AssignCaption(const QString& caption);
  void AssignHint(const QString& hint);

 private:
  void OnClicked();
  void PressByKey();
  void RebuildDrawnGlyphs();

  QString hint_;
  bool showHint_ = false;
  QImage glyph_;
  QByteArray glyphData_;
  QImage transparentGlyph_;  // glyph_ with the bottom-left colour cleared
  QImage disabledGlyph_;     // the same, greyed, for the disabled look
  int numGlyphs_ = kDefaultNumGlyphs;
  TButtonLayout layout_ = TButtonLayout::blGlyphLeft;
  int spacing_ = kDefaultSpacing;
  int margin_ = kDefaultMargin;
  TModalResult modalResult_ = mrNone;
  bool cancel_ = false;
  bool default_ = false;
  QShortcut* cancelKey_ = nullptr;
  QShortcut* defaultKeys_[2] = {nullptr, nullptr};
};
