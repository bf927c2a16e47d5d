// Building a window's controls from its description: the control kinds a description may
// hold, the properties each understands, and the window's own properties.
#include "formcontroles.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "ebotoes2.h"
#include "frmcontroles.h"

namespace formcontroles {

namespace {

// Starting height of every control except buttons; a Height property replaces it, and labels take
// their own size instead.
constexpr int kAlturaCampo = 21;  // single-line fields and the progress bar

// Typed values of a description: an integer in range, an expected identifier.
bool Inteiro(const formdesc::Value& v, int* n) {
  // Only the integer alternative is accepted: a string '12' fails, and so does 3000000000, which
  // is beyond int rather than wrapped.
  const auto* i = std::get_if<qint64>(&v);
  if (!i || *i < INT_MIN || *i > INT_MAX) return false;
  *n = static_cast<int>(*i);
  return true;
}
// A match ignores case, so ALCLIENT passes, but a quoted string 'alClient' is not an Identifier
// and fails.
bool Identificador(const formdesc::Value& v, const char* esperado) {
  const auto* id = std::get_if<formdesc::Identifier>(&v);
  return id && id->name.compare(QLatin1String(esperado), Qt::CaseInsensitive) == 0;
}

// The control kinds a window description may hold and the properties each understands
// (besides Left, Top, Width, Height and TabOrder, which every visible control has).
enum class Tipo { Fundo, Grupo, Diretorio, CampoBotao, Rotulo, Campo, Botao, Barra };
struct Classe {
  const char* nome;
  Tipo tipo;
  std::vector<const char*> propriedades;
};
// The table is built once, on the first call; a lookup goes by name, so the order of the entries
// plays no part.
const std::vector<Classe>& Classes() {
  static const std::vector<Classe> classes = {
      {"TcxTabControl", Tipo::Fundo, {"Align", "LookAndFeel.Kind"}},
      {"TcxGroupBox", Tipo::Grupo, {"Caption", "Style.BorderStyle", "Transparent"}},
      {"TJvDirectoryEdit", Tipo::Diretorio, {"Text"}},
      {"TcxButtonEdit", Tipo::CampoBotao, {"Text"}},
      {"TcxLabel", Tipo::Rotulo, {"Caption", "Transparent"}},
      {"TEdit", Tipo::Campo, {"Text"}},
      {"TeBitBtn2", Tipo::Botao, {}},  // the button reads its own properties
      {"TcxProgressBar", Tipo::Barra, {}},
  };
  return classes;
}

// The message reads like "edtPasta.Width: missing" and the result is false, so callers can write
// return Erro(...).
bool Erro(QString* erro, const formdesc::Object& o, const QString& propriedade, const char* msg) {
  *erro = QStringLiteral("%1.%2: %3").arg(o.name, propriedade, QLatin1String(msg));
  return false;
}

// Recursive: the widget is created, registered by name, given its properties and TabOrder, and
// only then are its children built on it. The first error stops everything, and widgets already
// made stay children of pai.
bool CriaControle(const formdesc::Object& o, QWidget* pai, Construcao& c, QString* erro) {
  const auto it = std::find_if(Classes().begin(), Classes().end(), [&](const Classe& k) {
    return o.className.compare(QLatin1String(k.nome), Qt::CaseInsensitive) == 0;
  });
  // An unknown class fails before any widget is created for this object.
  if (it == Classes().end()) {
    *erro = QStringLiteral("%1: unknown control class %2").arg(o.name, o.className);
    return false;
  }
  QWidget* w = nullptr;
  switch (it->tipo) {
    case Tipo::Fundo:
      w = new TTabControl(pai);
      break;
    case Tipo::Grupo:
      w = new TGroupBox(pai);
      break;
    case Tipo::Diretorio:
      w = new TButtonEdit(TButtonEdit::Botao::Pasta, pai);
      break;
    case Tipo::CampoBotao:
      w = new TButtonEdit(TButtonEdit::Botao::Reticencias, pai);
      break;
    case Tipo::Rotulo:
      w = new QLabel(pai);
      break;
    case Tipo::Campo:
      w = new QLineEdit(pai);
      break;
    case Tipo::Botao:
      w = new TeBitBtn2(pai);
      break;
    case Tipo::Barra:
      w = new QProgressBar(pai);
      break;
  }
  w->setObjectName(o.name);
  w->setProperty("classe", QString::fromLatin1(it->nome));
  // The map compares names with case, unlike the description. A repeated name replaces the earlier
  // entry.
  c.nomes[o.name] = w;

  // A button reads all of its properties itself, geometry included, so the generic loop below does
  // not run for it.
  if (it->tipo == Tipo::Botao) {
    if (!static_cast<TeBitBtn2*>(w)->ReadProperties(o, erro)) return false;
  } else {
    // Natural width and field height at the origin. For example, a TEdit with Left = 10, Top = 5,
    // Width = 100 and no Height ends at (10, 5, 100, 21).
    QRect g(0, 0, w->sizeHint().width(), kAlturaCampo);
    bool temLargura = false;
    for (const formdesc::Property& p : o.properties) {
      const auto e = [&](const char* nome) {
        return p.name.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0;
      };
      int n = 0;
      // Geometry and TabOrder are valid for every class, so they are checked before the class's
      // own list. TabOrder is only validated here and is recorded further down.
      if (e("Left") || e("Top") || e("Width") || e("Height") || e("TabOrder")) {
        if (!Inteiro(p.value, &n)) return Erro(erro, o, p.name, "integer expected");
        // moveLeft and moveTop keep the size, so Left may come before or after Width.
        if (e("Left")) g.moveLeft(n);
        if (e("Top")) g.moveTop(n);
        if (e("Width")) {
          g.setWidth(n);
          temLargura = true;
        }
        if (e("Height")) g.setHeight(n);
        continue;
      }
      // A property missing from the class's list is rejected, even one that another class
      // understands.
      if (std::none_of(it->propriedades.begin(), it->propriedades.end(), e))
        return Erro(erro, o, p.name, "property not known for this control");
      if (e("Caption") || e("Text")) {
        const auto* s = std::get_if<QString>(&p.value);
        if (!s) return Erro(erro, o, p.name, "string expected");
        // At most one cast succeeds. TButtonEdit is a QLineEdit, so its Text lands in the field.
        if (auto* grupo = qobject_cast<QGroupBox*>(w)) grupo->setTitle(*s);
        if (auto* rotulo = qobject_cast<QLabel*>(w)) rotulo->setText(*s);
        if (auto* campo = qobject_cast<QLineEdit*>(w)) campo->setText(*s);
      } else if (e("Align")) {
        if (!Identificador(p.value, "alClient")) return Erro(erro, o, p.name, "alClient expected");
        // Fills the parent as it is sized now. With a parent of 441x300 this gives (0, 0, 441,
        // 300), and any later Left, Top, Width or Height still overrides it.
        g = QRect(QPoint(0, 0), pai->size());
        temLargura = true;
      } else if (e("LookAndFeel.Kind")) {
        // These identifiers are accepted only at this single value and change nothing on the
        // widget.
        if (!Identificador(p.value, "lfOffice11"))
          return Erro(erro, o, p.name, "lfOffice11 expected");
      } else if (e("Style.BorderStyle")) {
        if (!Identificador(p.value, "ebsFlat")) return Erro(erro, o, p.name, "ebsFlat expected");
      } else if (e("Transparent")) {
        // Labels and group boxes of this window paint no background of their own.
        if (!Identificador(p.value, "True")) return Erro(erro, o, p.name, "True expected");
      }
    }
    if (auto* rotulo = qobject_cast<QLabel*>(w)) {
      // Labels size themselves to their text.
      rotulo->adjustSize();
      // A label keeps its Left and Top but takes its own size, whatever Width or Height said.
      g.setSize(rotulo->size());
    } else if (!temLargura) {
      // The error names Width even though Align = alClient would also have given a width.
      return Erro(erro, o, QStringLiteral("Width"), "missing");
    }
    w->setGeometry(g);
  }
  // This second pass covers buttons too, because they skipped the first loop. If TabOrder is
  // repeated, the last value wins.
  for (const formdesc::Property& p : o.properties) {
    if (p.name.compare(QLatin1String("TabOrder"), Qt::CaseInsensitive) != 0) continue;
    int n = 0;
    if (!Inteiro(p.value, &n)) return Erro(erro, o, p.name, "integer expected");
    c.ordem[w] = n;
  }
  // Children come after the parent's setGeometry, so a child's Align = alClient sees the parent's
  // final size.
  for (const formdesc::Object& filho : o.children)
    if (!CriaControle(filho, w, c, erro)) return false;
  return true;
}

// The focus chain: the children of each control in their TabOrder, each followed by its
// own children, as the keyboard's Tab key walks a window of this kind.
void CadeiaDeFoco(QWidget* pai, const Construcao& c, std::vector<QWidget*>* cadeia) {
  // Only children with a TabOrder are gathered. A child without one is skipped together with
  // everything under it.
  std::vector<std::pair<int, QWidget*>> filhos;
  for (QObject* o : pai->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    const auto it = c.ordem.find(w);
    if (it != c.ordem.end()) filhos.emplace_back(it->second, w);
  }
  // Stable, so children with an equal TabOrder keep their creation order.
  std::stable_sort(filhos.begin(), filhos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ordem, w] : filhos) {
    // A control without Tab focus (a group box, for example) is left out of the chain, but its
    // children are still walked. A group at 0 holding fields 0 and 1 therefore puts both fields
    // ahead of the group's next sibling.
    if (w->focusPolicy() & Qt::TabFocus) cadeia->push_back(w);
    CadeiaDeFoco(w, c, cadeia);
  }
}

}  // namespace

// The result is reset first. On an error it is left partly filled up to the failing property.
bool LeJanela(const formdesc::Object& d, Janela* janela, QString* erro) {
  *janela = Janela{};
  for (const formdesc::Property& p : d.properties) {
    const auto e = [&](const char* nome) {
      return p.name.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0;
    };
    if (e("Caption") || e("Font.Name")) {
      const auto* s = std::get_if<QString>(&p.value);
      if (!s) return Erro(erro, d, p.name, "string expected");
      (e("Caption") ? janela->titulo : janela->fonte) = *s;
    } else if (e("ClientWidth") || e("ClientHeight") || e("Font.Height")) {
      int n = 0;
      if (!Inteiro(p.value, &n)) return Erro(erro, d, p.name, "integer expected");
      if (e("ClientWidth"))
        janela->largura = n;
      else if (e("ClientHeight"))
        janela->altura = n;
      else
        janela->alturaFonte = n;
    } else if (e("BorderStyle")) {
      // A single fixed border: the operator cannot resize the window.
      if (!Identificador(p.value, "bsSingle")) return Erro(erro, d, p.name, "bsSingle expected");
    } else if (e("BorderIcons")) {
      const auto* l = std::get_if<QStringList>(&p.value);
      // The list must hold exactly one item, compared with case.
      if (!l || *l != QStringList{QStringLiteral("biSystemMenu")})
        return Erro(erro, d, p.name, "('biSystemMenu') expected");
    } else if (e("Position")) {
      if (!Identificador(p.value, "poScreenCenter"))
        return Erro(erro, d, p.name, "poScreenCenter expected");
    } else {
      return Erro(erro, d, p.name, "property not known for the window");
    }
  }
  // A missing or non-positive size in either direction is reported as ClientWidth.
  if (janela->largura <= 0 || janela->altura <= 0)
    return Erro(erro, d, QStringLiteral("ClientWidth"), "missing");
  return true;
}

// Only the root's children are built; the root's own properties belong to LeJanela.
bool CriaControles(const formdesc::Object& d, QWidget* janela, Construcao* c, QString* erro) {
  for (const formdesc::Object& filho : d.children)
    if (!CriaControle(filho, janela, *c, erro)) return false;
  return true;
}

void OrdenaTab(QWidget* janela, const Construcao& c) {
  std::vector<QWidget*> cadeia;
  CadeiaDeFoco(janela, c, &cadeia);
  // Consecutive controls are linked in pairs, so with one control or none nothing changes.
  for (std::size_t i = 1; i < cadeia.size(); ++i) QWidget::setTabOrder(cadeia[i - 1], cadeia[i]);
}

}  // namespace formcontroles
