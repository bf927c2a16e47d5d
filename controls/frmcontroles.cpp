// Control kinds of window descriptions: background panel, flat group box and fields with
// a button (see frmcontroles.h).
#include "frmcontroles.h"

#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace {

constexpr int kLarguraBotao = 19;  // width of the button inside a field, frame excluded

// A small closed folder, drawn so the picture needs no file of its own.
QIcon IconePasta() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor contorno(150, 110, 20);
  QLinearGradient corpo(0, 4, 0, 14);
  corpo.setColorAt(0, QColor(255, 230, 140));
  corpo.setColorAt(1, QColor(235, 185, 60));
  p.setPen(QPen(contorno, 1));
  p.setBrush(QColor(240, 200, 90));
  QPainterPath aba;
  aba.moveTo(1.5, 4.5);
  aba.lineTo(1.5, 2.5);
  aba.lineTo(6.5, 2.5);
  aba.lineTo(7.5, 4.5);
  p.drawPath(aba);
  p.setBrush(corpo);
  p.drawRect(QRectF(1.5, 4.5, 13, 9));
  return QIcon(pm);
}

}  // namespace

TTabControl::TTabControl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTabControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient fundo(0, 0, 0, height());
  fundo.setColorAt(0, QColor::fromRgb(aparencia::kFundoTopo));
  fundo.setColorAt(1, QColor::fromRgb(aparencia::kFundoBase));
  p.fillRect(rect(), fundo);
}

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  const int meioTitulo = fm.height() / 2;
  const QRect moldura = rect().adjusted(0, meioTitulo, -1, -1);
  const int xTitulo = 8;
  const QString titulo = title();
  const int larguraTitulo = titulo.isEmpty() ? 0 : fm.horizontalAdvance(titulo) + 4;

  p.setPen(QColor::fromRgb(aparencia::kMoldura));
  // The frame, with a gap in its top line where the caption stands.
  p.drawLine(moldura.topLeft(), QPoint(xTitulo - 2, moldura.top()));
  p.drawLine(QPoint(xTitulo - 2 + larguraTitulo, moldura.top()), moldura.topRight());
  p.drawLine(moldura.topRight(), moldura.bottomRight());
  p.drawLine(moldura.bottomRight(), moldura.bottomLeft());
  p.drawLine(moldura.bottomLeft(), moldura.topLeft());
  if (!titulo.isEmpty()) {
    p.setPen(isEnabled() ? QColor::fromRgb(aparencia::kTitulo)
                         : palette().color(QPalette::Disabled, QPalette::WindowText));
    p.drawText(QRect(xTitulo, 0, larguraTitulo, fm.height()), Qt::AlignCenter, titulo);
  }
}

TButtonEdit::TButtonEdit(Botao botao, QWidget* parent)
    : QLineEdit(parent), botao_(new QToolButton(this)) {
  botao_->setFocusPolicy(Qt::NoFocus);
  botao_->setCursor(Qt::ArrowCursor);
  if (botao == Botao::Pasta) {
    botao_->setIcon(IconePasta());
    botao_->setIconSize(QSize(16, 16));
  } else {
    botao_->setText(QStringLiteral("..."));
  }
  setTextMargins(0, 0, kLarguraBotao, 0);
  // Pressing the button makes its field the current control first, as a click into the
  // field would (so the field that had the focus sees its exit).
  connect(botao_, &QToolButton::clicked, this, [this] {
    setFocus(Qt::MouseFocusReason);
    emit botaoClicado();
  });
}

void TButtonEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  const int moldura = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  botao_->setGeometry(width() - moldura - kLarguraBotao, moldura, kLarguraBotao,
                      height() - 2 * moldura);
}

void TButtonEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Leaving the field for another control; a window that only loses activation (a
  // message box, another program) or a popup keeps the field as its current control.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    emit saiu();
}
