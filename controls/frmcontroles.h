// Control kinds a window description builds (formcontroles.h) besides the house button:
// the background panel in the Office-2003 style, the flat captioned group box, and
// single-line fields with a button at their right end (the directory field's browse
// button and the database field's ellipsis).
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QWidget>

class QToolButton;

// Colours of the look: a light blue vertical gradient behind everything, flat frames.
namespace aparencia {
inline constexpr QRgb kFundoTopo = 0xFFE3EFFF;  // background, top
inline constexpr QRgb kFundoBase = 0xFFC3D9F7;  // background, bottom
inline constexpr QRgb kMoldura = 0xFF7F9DB9;    // flat frames of group boxes
inline constexpr QRgb kTitulo = 0xFF15428B;     // group box captions
}  // namespace aparencia

// Fills its whole area with the window's background gradient; holds the other controls.
class TTabControl : public QWidget {
  Q_OBJECT
 public:
  explicit TTabControl(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A group box drawn flat: a one-pixel frame whose top line runs through the middle of the
// caption, and a transparent inside, so the background shows through.
class TGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit TGroupBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A single-line field with a button inside its right end. The button takes no focus; the
// operator can also type into the field. Leaving the field for another control of the
// same window emits saiu() (not when the window merely loses activation).
class TButtonEdit : public QLineEdit {
  Q_OBJECT
 public:
  enum class Botao { Reticencias, Pasta };
  explicit TButtonEdit(Botao botao, QWidget* parent = nullptr);

  QToolButton* botao() const { return botao_; }

 signals:
  void botaoClicado();
  void saiu();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QToolButton* botao_;
};
