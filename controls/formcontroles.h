// Building a window's controls from its description (formdesc.h): each described control
// becomes its widget, placed and filled from its properties, chained in its Tab order.
#pragma once

#include <QString>
#include <map>

#include "formdesc.h"

class QWidget;

namespace formcontroles {

// The window's own properties, read from the description's root.
struct Janela {
  QString titulo;       // Caption
  int largura = 0;      // ClientWidth, pixels
  int altura = 0;       // ClientHeight, pixels
  QString fonte;        // Font.Name
  int alturaFonte = 0;  // Font.Height: pixels at 96 dpi, negative for the characters' height
};

// Reads the root's properties. The window has a single fixed border, only the system menu
// and opens in the centre of the screen: any other value, an unknown property or a missing
// size is an error naming the object and the property.
bool LeJanela(const formdesc::Object& descricao, Janela* janela, QString* erro);

// What building made: every control by name, and the TabOrder of those that have one.
struct Construcao {
  std::map<QWidget*, int> ordem;
  std::map<QString, QWidget*> nomes;
};

// Builds the controls the description's root holds (at any depth) on `janela`; false with
// a message naming the object and the property it cannot use.
bool CriaControles(const formdesc::Object& descricao, QWidget* janela, Construcao* c,
                   QString* erro);

// Chains the built controls for the Tab key: the children of each control in their
// TabOrder, each followed by its own children; controls that take no Tab focus are passed
// over (so a caller changes focus policies first).
void OrdenaTab(QWidget* janela, const Construcao& c);

// The built control `nome` as a T; false with a message when it was not built or is of
// another class.
template <typename T>
bool Liga(const Construcao& c, const char* nome, T** membro, QString* erro) {
  const auto it = c.nomes.find(QLatin1String(nome));
  *membro = it == c.nomes.end() ? nullptr : qobject_cast<T*>(it->second);
  if (*membro) return true;
  *erro = QStringLiteral("%1: missing from the description or of another class")
              .arg(QLatin1String(nome));
  return false;
}

}  // namespace formcontroles
