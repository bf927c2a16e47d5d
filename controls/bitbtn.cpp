// TBitBtn: painting of glyph and caption by the classic layout rules, dialog-button
// behaviour (modal result, Escape and Enter keys) and storing to window descriptions.
#include "bitbtn.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <climits>

#include "bmp.h"
#include "formdesc.h"

namespace {

// Bounds both SetNumGlyphs and the NumGlyphs check in ReadProperties. Because GlyphSize divides
// the picture's width by numGlyphs_, keeping the count within 1 to 4 also keeps that divisor at 1
// or more.
constexpr int kMaxNumGlyphs = 4;  // up, disabled, down, held-down images side by side
constexpr int kFrameInset = 3;    // pixels between the button's edge and its drawing area

// Indexed by the integer value of TButtonLayout, so the order must match the enum: blGlyphLeft is
// 0 through blGlyphBottom at 3. LayoutName and LayoutFromName both rely on this.
const char* const kLayoutNames[] = {"blGlyphLeft", "blGlyphRight", "blGlyphTop", "blGlyphBottom"};

// The picture with every pixel of its bottom-left pixel's colour made transparent.
QImage MakeTransparent(const QImage& glyph) {
  // Converting to RGB32 stores every pixel as 0xFF plus its colour, so the key comparison below
  // ignores any alpha the source had. Callers pass a non-null glyph, so the bottom-left pixel at
  // (0, height-1) exists.
  const QImage rgb = glyph.convertToFormat(QImage::Format_RGB32);
  QImage out = rgb.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = rgb.pixel(0, rgb.height() - 1);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // Every pixel of the key colour becomes fully transparent (all zero), wherever it lies in
      // the picture and not only next to the corner. The other pixels keep alpha 255 from the
      // ARGB32 conversion.
      if (src[x] == key) line[x] = 0;
    }
  }
  return out;
}

// A flat, lighter grey copy for the disabled look of a single-image glyph.
QImage MakeDisabled(const QImage& transparent) {
  QImage out = transparent;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      if (qAlpha(line[x]) == 0) continue;
      // Maps each grey level 0..255 into 128..255, which gives the flat light look. Black gives
      // 128 + 0 = 128 and white gives 128 + 127 = 255; pixels made transparent above are skipped
      // and stay transparent.
      const int g = 128 + qGray(line[x]) / 2;
      line[x] = qRgba(g, g, g, 255);
    }
  }
  return out;
}

// Always returns false, so a reader can fail with `return TypeError(...)`. The message has the
// form "<object>.<property>: <what>", for example "Button1.Width: integer expected". A null
// `error` only skips the message.
bool TypeError(const formdesc::Object& object, const QString& property, const char* what,
               QString* error) {
  if (error) *error = QStringLiteral("%1.%2: %3").arg(object.name, property, QLatin1String(what));
  return false;
}

}  // namespace

// The constructor connects clicked to OnClicked. Mouse clicks, the space bar, Enter in
// keyPressEvent and the animateClick of the window shortcuts all emit clicked, so all of them
// reach the modal result handling.
TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
  resize(kDefaultWidth, kDefaultHeight);
  connect(this, &QPushButton::clicked, this, &TBitBtn::OnClicked);
}

TBitBtn::~TBitBtn() = default;

// The virtual setters only forward to the Assign methods. Subclasses can override SetCaption and
// SetHint to add effects, while code that must not trigger those effects calls AssignCaption or
// AssignHint directly.
void TBitBtn::SetCaption(const QString& caption) { AssignCaption(caption); }
void TBitBtn::SetHint(const QString& hint) { AssignHint(hint); }

void TBitBtn::AssignCaption(const QString& caption) {
  setText(caption);
  update();
}

void TBitBtn::AssignHint(const QString& hint) {
  hint_ = hint;
  // Both this method and SetShowHint set the tool tip from hint_ and showHint_ together. A
  // description can therefore give Hint and ShowHint in either order.
  setToolTip(showHint_ ? hint_ : QString());
}

void TBitBtn::SetShowHint(bool on) {
  showHint_ = on;
  setToolTip(showHint_ ? hint_ : QString());
}

// The picture is decoded only when bmp::Inspect reports a non-zero depth, that is, the bytes are
// at least 54 long and start with "BM". On failure the glyph is cleared, and the result is true
// only for empty input. Empty input counts as no glyph, while other undecodable bytes fail. On
// success the given bytes are kept unchanged in glyphData_, so WriteProperties writes back exactly
// the file that was read.
bool TBitBtn::SetGlyphData(const QByteArray& bmpFile) {
  QImage image;
  if (bmp::Inspect(bmpFile).bitsPerPixel != 0) image.loadFromData(bmpFile, "BMP");
  if (image.isNull()) {
    ClearGlyph();
    return bmpFile.isEmpty();
  }
  glyph_ = image;
  glyphData_ = bmpFile;
  RebuildDrawnGlyphs();
  return true;
}

void TBitBtn::SetGlyph(const QImage& image) {
  if (image.isNull()) {
    ClearGlyph();
    return;
  }
  // A picture set directly is re-encoded as a 32-bit BMP, so GlyphData and WriteProperties always
  // have file bytes for it. A null image clears the glyph instead.
  glyph_ = image.convertToFormat(QImage::Format_RGB32);
  glyphData_ = bmp::Encode(glyph_, 32);
  RebuildDrawnGlyphs();
}

void TBitBtn::ClearGlyph() {
  glyph_ = QImage();
  glyphData_.clear();
  RebuildDrawnGlyphs();
}

// Every change of glyph_ passes through here, so paintEvent only chooses between the ready-made
// images. The grey copy is built from the transparent one so that keyed-out pixels stay
// transparent when disabled.
void TBitBtn::RebuildDrawnGlyphs() {
  if (glyph_.isNull()) {
    transparentGlyph_ = QImage();
    disabledGlyph_ = QImage();
  } else {
    transparentGlyph_ = MakeTransparent(glyph_);
    disabledGlyph_ = MakeDisabled(transparentGlyph_);
  }
  updateGeometry();
  update();
}

void TBitBtn::SetNumGlyphs(int n) {
  // Counts outside 1..4 are dropped without notice and the previous count is kept.
  if (n < 1 || n > kMaxNumGlyphs) return;
  numGlyphs_ = n;
  update();
}

void TBitBtn::SetLayout(TButtonLayout layout) {
  layout_ = layout;
  update();
}

void TBitBtn::SetSpacing(int spacing) {
  spacing_ = spacing;
  update();
}

void TBitBtn::SetMargin(int margin) {
  margin_ = margin;
  update();
}

void TBitBtn::SetCancel(bool on) {
  cancel_ = on;
  // The Escape shortcut is created once, on the first enable, and is afterwards only enabled or
  // disabled. Repeated calls never stack shortcuts. Its parent is the button, so it goes away with
  // the button.
  if (on && !cancelKey_) {
    cancelKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelKey_, &QShortcut::activated, this, &TBitBtn::PressByKey);
  }
  if (cancelKey_) cancelKey_->setEnabled(on);
}

void TBitBtn::SetDefault(bool on) {
  default_ = on;
  // Return and the keypad's Enter each get their own shortcut. They are created together on the
  // first enable and then toggled together like the cancel key.
  if (on && !defaultKeys_[0]) {
    defaultKeys_[0] = new QShortcut(QKeySequence(Qt::Key_Return), this);
    defaultKeys_[1] = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : defaultKeys_) {
      connect(key, &QShortcut::activated, this, &TBitBtn::PressByKey);
    }
  }
  for (QShortcut* key : defaultKeys_) {
    if (key) key->setEnabled(on);
  }
}

// animateClick shows the pressed look briefly and then emits clicked, so a key press goes through
// OnClicked just like a mouse click.
void TBitBtn::PressByKey() {
  // Only a button the operator could reach is pressed by the window's keys.
  if (isVisible() && isEnabled()) animateClick();
}

namespace {
// Enter or the keypad's Enter, without Shift, Ctrl or Alt.
bool IsEnter(const QKeyEvent& key) {
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
         (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
}  // namespace

// Qt sends ShortcutOverride to the focus widget before it matches window shortcuts. Accepting it
// for an unmodified Enter turns the key into an ordinary key press for this button, so another
// button's Default shortcut does not fire. Escape and all other keys pass through unchanged.
bool TBitBtn::event(QEvent* event) {
  // Enter belongs to the focused button, before a default button of the window takes it.
  if (event->type() == QEvent::ShortcutOverride && IsEnter(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QPushButton::event(event);
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
  // The focused button answers Enter as the system's buttons do; a key held down presses
  // it once.
  if (!IsEnter(*event)) {
    QPushButton::keyPressEvent(event);
    return;
  }
  // click() emits clicked at once. Auto-repeated Enter events are still accepted but do nothing,
  // so holding Enter presses the button once. The space bar and all other keys stay with
  // QPushButton.
  if (!event->isAutoRepeat()) click();
  event->accept();
}

void TBitBtn::OnClicked() {
  // With mrNone a click only emits clicked. Otherwise, when the button's top-level window is a
  // QDialog, done() closes it and hands it the result. In any other kind of window the result has
  // no effect.
  if (modalResult_ == mrNone) return;
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(modalResult_);
}

QSize TBitBtn::GlyphSize() const {
  if (glyph_.isNull()) return {0, 0};
  // Uses integer division: a 64x16 picture with NumGlyphs 4 gives 16x16 images. A width that is
  // not a multiple of the count loses its remainder columns.
  return {glyph_.width() / numGlyphs_, glyph_.height()};
}

TGlyphPlacement TBitBtn::CalcPlacement(const QRect& area) const {
  const QSize g = GlyphSize();
  const QString caption = Caption();
  // The caption is measured with TextShowMnemonic, so an ampersand is not counted: "&Gravar" is
  // measured as "Gravar".
  const QSize t =
      caption.isEmpty() ? QSize(0, 0) : fontMetrics().size(Qt::TextShowMnemonic, caption);
  const bool across =
      layout_ == TButtonLayout::blGlyphLeft || layout_ == TButtonLayout::blGlyphRight;
  // Along the axis on which glyph and caption follow each other.
  const int room = across ? area.width() : area.height();
  const int glyphLen = across ? g.width() : g.height();
  const int textLen = across ? t.width() : t.height();

  int spacing = spacing_;
  int margin = margin_;
  // With only a glyph or only a caption there is no gap, so that single part is centred by the
  // margin rules alone.
  if (glyphLen == 0 || textLen == 0) spacing = 0;
  // With margin -1 (automatic) and spacing 4, a 69-pixel room, a 16-pixel glyph and a 40-pixel
  // caption give margin (69 - 60 + 1) / 2 = 5. The glyph then sits at 5 and the caption at 25. Any
  // negative spacing, not only -1, selects the thirds rule: (69 - 56) / 3 = 4 for both margin and
  // gap.
  if (margin == -1) {
    if (spacing < 0) {
      // Left margin and gap alike: a third each of what glyph and caption leave free.
      margin = (room - glyphLen - textLen) / 3;
      spacing = margin;
    } else {
      margin = (room - (glyphLen + spacing + textLen) + 1) / 2;  // centred as a group
    }
  } else if (spacing < 0) {
    // Here the margin is fixed and the free room on both sides of the caption is split evenly.
    // With margin 2: (69 - 2 - 16 - 40) / 2 = 5.
    spacing = (room - margin - glyphLen - textLen) / 2;  // caption centred in the rest
  }

  QPoint glyphPos;
  QPoint textPos;
  if (across) {
    // Centring across the axis rounds up: a 19-pixel-high area and a 16-pixel glyph give (19 - 16
    // + 1) / 2 = 2.
    glyphPos.setY((area.height() - g.height() + 1) / 2);
    textPos.setY((area.height() - t.height() + 1) / 2);
  } else {
    glyphPos.setX((area.width() - g.width() + 1) / 2);
    textPos.setX((area.width() - t.width() + 1) / 2);
  }
  switch (layout_) {
    case TButtonLayout::blGlyphLeft:
      glyphPos.setX(margin);
      textPos.setX(margin + glyphLen + spacing);
      break;
    case TButtonLayout::blGlyphRight:
      // The right and bottom layouts mirror the others: the margin is measured from the far edge
      // of the room, and the caption goes before the glyph at `spacing` pixels.
      glyphPos.setX(room - margin - glyphLen);
      textPos.setX(glyphPos.x() - spacing - textLen);
      break;
    case TButtonLayout::blGlyphTop:
      glyphPos.setY(margin);
      textPos.setY(margin + glyphLen + spacing);
      break;
    case TButtonLayout::blGlyphBottom:
      glyphPos.setY(room - margin - glyphLen);
      textPos.setY(glyphPos.y() - spacing - textLen);
      break;
  }
  TGlyphPlacement placement;
  // Positions are computed relative to the area and moved by its top-left corner. A part with an
  // empty size keeps an empty rectangle, which paintEvent checks to skip it.
  if (!g.isEmpty()) placement.glyph = QRect(area.topLeft() + glyphPos, g);
  if (!t.isEmpty()) placement.caption = QRect(area.topLeft() + textPos, t);
  return placement;
}

QRect TBitBtn::DrawingArea() const {
  // The same inset under every style, so glyph and caption sit where the layout rules
  // put them whatever the look of the frame.
  return rect().adjusted(kFrameInset, kFrameInset, -kFrameInset, -kFrameInset);
}

void TBitBtn::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // Text and icon are removed from the option, so the style draws only the bevel. This class draws
  // the glyph and caption itself.
  opt.text.clear();
  opt.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButtonBevel, opt);

  QRect area = DrawingArea();
  if (isDown() || isChecked()) {
    // While the button is pressed or checked, glyph and caption are shifted by the style's pressed
    // offsets, which gives the pushed-in look.
    area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                   style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
  }
  const TGlyphPlacement placement = CalcPlacement(area);
  if (!placement.glyph.isEmpty()) {
    const QSize g = GlyphSize();
    // The state is a column index into the strip of images. The disabled image (1) is used only
    // when there are at least 2 images, and the down image (2) only when there are at least 3.
    // Down takes precedence over disabled. With 16-pixel images, state 2 copies columns 32 to 47.
    int state = 0;  // the up image
    if (!isEnabled() && numGlyphs_ >= 2) state = 1;
    if (isDown() && numGlyphs_ >= 3) state = 2;
    // A disabled button with a single image draws the grey copy. With two or more images, the
    // picture's own disabled column is used.
    const QImage& source = (!isEnabled() && numGlyphs_ < 2) ? disabledGlyph_ : transparentGlyph_;
    painter.drawImage(placement.glyph.topLeft(), source, QRect(QPoint(state * g.width(), 0), g));
  }
  if (!placement.caption.isEmpty()) {
    // isEnabled() makes the style use the palette's disabled text colour. The ampersand is drawn
    // as an underline under the next letter.
    painter.drawItemText(placement.caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                         isEnabled(), Caption(), QPalette::ButtonText);
  }
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

void TBitBtn::changeEvent(QEvent* event) {
  // Enabling or disabling changes which glyph image and text colour are drawn, so the button
  // repaints.
  if (event->type() == QEvent::EnabledChange) update();
  QPushButton::changeEvent(event);
}

QString TBitBtn::LayoutName(TButtonLayout layout) {
  return QLatin1String(kLayoutNames[static_cast<int>(layout)]);
}

// Matching ignores case, so "BLGLYPHTOP" is accepted. The count 4 is the length of kLayoutNames.
// On failure *layout is left untouched.
bool TBitBtn::LayoutFromName(const QString& name, TButtonLayout* layout) {
  for (int i = 0; i < 4; ++i) {
    if (name.compare(QLatin1String(kLayoutNames[i]), Qt::CaseInsensitive) == 0) {
      *layout = static_cast<TButtonLayout>(i);
      return true;
    }
  }
  return false;
}

void TBitBtn::WriteProperties(formdesc::Object* object) const {
  using formdesc::Identifier;
  const auto flag = [](bool on) {
    return Identifier{on ? QStringLiteral("True") : QStringLiteral("False")};
  };
  object->Set(QStringLiteral("Left"), qint64{x()});
  object->Set(QStringLiteral("Top"), qint64{y()});
  object->Set(QStringLiteral("Width"), qint64{width()});
  object->Set(QStringLiteral("Height"), qint64{height()});
  // Flags are written only when on, because off is their default. The Is*Stored hooks let a
  // subclass keep caption, hint or glyph out of the description. The glyph is written as the bytes
  // that were read or encoded.
  if (cancel_) object->Set(QStringLiteral("Cancel"), flag(true));
  if (IsCaptionStored()) object->Set(QStringLiteral("Caption"), Caption());
  if (default_) object->Set(QStringLiteral("Default"), flag(true));
  if (IsHintStored()) object->Set(QStringLiteral("Hint"), hint_);
  if (modalResult_ != mrNone) object->Set(QStringLiteral("ModalResult"), qint64{modalResult_});
  if (showHint_) object->Set(QStringLiteral("ShowHint"), flag(true));
  if (IsGlyphStored()) object->Set(QStringLiteral("Glyph.Data"), glyphData_);
  if (layout_ != TButtonLayout::blGlyphLeft) {
    object->Set(QStringLiteral("Layout"), Identifier{LayoutName(layout_)});
  }
  if (margin_ != kDefaultMargin) object->Set(QStringLiteral("Margin"), qint64{margin_});
  if (numGlyphs_ != kDefaultNumGlyphs) {
    object->Set(QStringLiteral("NumGlyphs"), qint64{numGlyphs_});
  }
  if (spacing_ != kDefaultSpacing) object->Set(QStringLiteral("Spacing"), qint64{spacing_});
}

bool TBitBtn::ReadProperties(const formdesc::Object& object, QString* error) {
  // Position and size are gathered in a local rectangle and applied once at the end, so Left, Top,
  // Width and Height combine in any order. moveLeft keeps the width and setWidth keeps the left
  // edge.
  QRect geometry = this->geometry();
  // Reading stops at the first bad value and returns false, but the properties before it are
  // already applied. Names the button does not know are skipped, and all names match regardless of
  // case.
  for (const formdesc::Property& p : object.properties) {
    const QString& name = p.name;
    const auto is = [&name](const char* known) {
      return name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0;
    };
    const auto* number = std::get_if<qint64>(&p.value);
    const auto* text = std::get_if<QString>(&p.value);
    const auto* ident = std::get_if<formdesc::Identifier>(&p.value);
    const auto* bytes = std::get_if<QByteArray>(&p.value);
    // Numbers outside the int range count as non-integers, so they fail with "integer expected"
    // instead of being truncated.
    const bool isInt = number && *number >= INT_MIN && *number <= INT_MAX;
    const int n = isInt ? static_cast<int>(*number) : 0;
    // The flag stays -1 for anything but a True or False identifier. A string value "True"
    // therefore fails the flag properties.
    int flag = -1;  // 0 or 1 for False/True identifiers
    if (ident && ident->name.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) flag = 1;
    if (ident && ident->name.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) flag = 0;

    if (is("Left") || is("Top") || is("Width") || is("Height") || is("Margin") || is("Spacing") ||
        is("NumGlyphs") || is("ModalResult")) {
      if (!isInt) return TypeError(object, name, "integer expected", error);
      if (is("Left")) geometry.moveLeft(n);
      if (is("Top")) geometry.moveTop(n);
      if (is("Width")) geometry.setWidth(n);
      if (is("Height")) geometry.setHeight(n);
      if (is("Margin")) SetMargin(n);
      if (is("Spacing")) SetSpacing(n);
      if (is("NumGlyphs")) {
        // Unlike SetNumGlyphs, which silently ignores such a count, a description with a count
        // outside 1..4 fails here.
        if (n < 1 || n > kMaxNumGlyphs) return TypeError(object, name, "1 to 4 expected", error);
        SetNumGlyphs(n);
      }
      if (is("ModalResult")) SetModalResult(n);
    } else if (is("Caption") || is("Hint")) {
      if (!text) return TypeError(object, name, "string expected", error);
      if (is("Caption")) SetCaption(*text);
      if (is("Hint")) SetHint(*text);
    } else if (is("Cancel") || is("Default") || is("ShowHint")) {
      if (flag < 0) return TypeError(object, name, "True or False expected", error);
      if (is("Cancel")) SetCancel(flag == 1);
      if (is("Default")) SetDefault(flag == 1);
      if (is("ShowHint")) SetShowHint(flag == 1);
    } else if (is("Layout")) {
      TButtonLayout layout;
      if (!ident || !LayoutFromName(ident->name, &layout)) {
        return TypeError(object, name, "button layout expected", error);
      }
      SetLayout(layout);
    } else if (is("Glyph.Data")) {
      if (!bytes) return TypeError(object, name, "binary data expected", error);
      // Empty bytes pass, because SetGlyphData clears the glyph and returns true for them.
      if (!SetGlyphData(*bytes)) return TypeError(object, name, "not a BMP picture", error);
    }
  }
  setGeometry(geometry);
  return true;
}
