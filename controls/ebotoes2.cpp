// ebotoes2: the preset table of TeBitBtn2 and the rules for applying and storing a kind.
#include "ebotoes2.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <optional>

#include "formdesc.h"

// The glyph pictures live in this library's Qt resource, under :/glyphs/<NAME>.bmp.
static void InitGlyphResource() { Q_INIT_RESOURCE(glyphs); }

namespace {

using Kind = TKindPersonalizado;
using L = TButtonLayout;

// One row of the preset table. Null texts and empty optionals leave the setting alone.
struct Preset {
  const char* name;   // enumeration value's name
  const char* glyph;  // picture name as the control asks for it
  const char* caption;
  const char* hint;
  std::optional<TButtonLayout> layout;
  std::optional<int> spacing;
  // Only true has an effect: it switches Cancel on, and false leaves the button's Cancel setting
  // unchanged.
  bool cancel;  // sets Cancel on
};

constexpr std::optional<L> kLeft = L::blGlyphLeft;
constexpr std::optional<L> kKeep = std::nullopt;
constexpr std::optional<int> kSame = std::nullopt;

// Rows are indexed by the integer value of TKindPersonalizado, so their order must match the enum,
// and kKindCount sizes the table. While the margin is automatic, a negative spacing selects the
// thirds rule of CalcPlacement, and its size does not matter. Picture names are looked up
// regardless of case.
const Preset kPresets[kKindCount] = {
    {"eCustom", nullptr, nullptr, nullptr, kKeep, kSame, false},
    {"eIncluir", "eIncluir2", "&Incluir", "Inclui o registro atual.", kLeft, -5, false},
    {"eAlterar", "eAlterar2", "&Alterar", "Altera o registro atual.", kLeft, -6, false},
    {"eCancelar", "eCancelar2", "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças",
     kLeft, -6, false},
    {"eGravar", "eGravar2", "&Gravar", "Grava o registro atual.", kLeft, -6, false},
    {"eExcluir", "eExcluir2", "&Excluir", "Exclui o registro atual.", kLeft, -4, false},
    {"ePrimeiro", "ePrimeiro2", "P&rimeiro", "Posiciona no primeiro registro.", kLeft, -6, false},
    {"eAnterior", "eAnterior2", "Anteri&or", "Posiciona no registro anterior.", kLeft, -6, false},
    {"eProximo", "eProximo2", "&Próximo", "Posiciona no próximo registro.", kLeft, -6, false},
    {"eUltimo", "eUltimo2", "&Último", "Posiciona no último registro.", kLeft, -6, false},
    {"ePesquisar", "ePesquisar2", nullptr, nullptr, kLeft, -6, false},
    {"eAtualizar", "eAtualizar2", "A&tualizar", "Atualiza a tabela.", kLeft, -2, false},
    {"eFechar", "eFechar2", "&Fechar", "Fecha o formulario atual.", kLeft, -8, false},
    {"eVoltar", "eVoltar2", "&Fechar", "Fecha o formulario atual.", kLeft, 4, false},
    {"eConfirmar", "eConfirma2", "&Confirma", "Confirma a seleção.", kLeft, 4, false},
    {"eSair", "eSair2", "Sair", "Fecha o formulario atual.", kKeep, kSame, true},
    {"eImprimir", "eImprimir2", "Im&primir", "Imprimir.", kLeft, 4, false},
    {"eVisualiza", "eVisualiza2", "&Visualiza", "Visualiza o relatório.", kLeft, kSame, false},
    {"ePreview", "ePreview2", "&Visualiza", "Visualiza o relatório.", kLeft, 4, false},
    {"eGrafico", "eGrafico2", "&Grafico", "Visualiza o Grafico.", kLeft, 4, false},
    {"ePrintSetup", "eCONFIG_IMPRESSORA2", nullptr, "Seleciona a Impressora.", kLeft, kSame, false},
    {"eCalculadora", "eCALCULADORA2", "&Calculadora", "Calculadora", kKeep, kSame, false},
    {"eCalcFita", "eCALC_FITA2", "&Calculadora", "Calculadora", kKeep, kSame, false},
    {"eCD", "eCD2", nullptr, nullptr, kKeep, kSame, false},
    {"eNovo", "eNovo2", "&Novo", "Inclui um novo registro.", kKeep, kSame, false},
};

const QString kGlyphFolder = QStringLiteral(":/glyphs");

QByteArray LoadFromResource(const QString& name) {
  // Upper-case resource name -> resource path, built once from the folder's listing.
  static const QHash<QString, QString> byName = [] {
    InitGlyphResource();
    QHash<QString, QString> map;
    const QDir dir(kGlyphFolder);
    for (const QString& file : dir.entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
      map.insert(file.chopped(4).toUpper(), dir.filePath(file));
    }
    return map;
  }();
  const QString path = byName.value(name.toUpper());
  if (path.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// SetKindPersonalizado asks this loader for its pictures. SetGlyphLoader can replace it.
GlyphLoader gLoader = &LoadFromResource;

}  // namespace

QString KindName(TKindPersonalizado kind) {
  // Indexes the preset table by the enum's value, the same as KindFromName's loop index.
  return QLatin1String(kPresets[static_cast<int>(kind)].name);
}

bool KindFromName(const QString& name, TKindPersonalizado* kind) {
  for (int i = 0; i < kKindCount; ++i) {
    if (name.compare(QLatin1String(kPresets[i].name), Qt::CaseInsensitive) == 0) {
      *kind = static_cast<TKindPersonalizado>(i);
      return true;
    }
  }
  return false;
}

QByteArray LoadGlyphResource(const QString& name) { return LoadFromResource(name); }

GlyphLoader SetGlyphLoader(GlyphLoader loader) {
  const GlyphLoader previous = gLoader;
  // A null loader restores the resource loader. The previous loader is returned so the caller can
  // put it back.
  gLoader = loader ? loader : &LoadFromResource;
  return previous;
}

TeBitBtn2::TeBitBtn2(QWidget* parent) : TBitBtn(parent) { resize(kWidth, kHeight); }

TeBitBtn2::~TeBitBtn2() = default;

// Every call, eCustom included, resets NumGlyphs to 1 and ModalResult to none. For the other kinds
// the texts go through the Assign methods, because SetCaption and SetHint of this class would
// switch the kind back to eCustom. An empty picture from the loader clears the glyph.
void TeBitBtn2::SetKindPersonalizado(TKindPersonalizado kind) {
  fKindPersonalizado = kind;
  SetNumGlyphs(1);
  SetModalResult(mrNone);
  const Preset& preset = kPresets[static_cast<int>(kind)];
  if (kind != TKindPersonalizado::eCustom) {
    // A missing picture gives an empty glyph; the texts and layout still apply.
    SetGlyphData(gLoader(QLatin1String(preset.glyph)));
    if (preset.caption) AssignCaption(QString::fromUtf8(preset.caption));
    if (preset.hint) AssignHint(QString::fromUtf8(preset.hint));
    if (preset.layout) SetLayout(*preset.layout);
    if (preset.spacing) SetSpacing(*preset.spacing);
    if (preset.cancel) SetCancel(true);
  }
  update();
}

// Any caption or hint set explicitly makes the button eCustom, so WriteProperties then stores the
// texts it carries.
void TeBitBtn2::SetCaption(const QString& caption) {
  AssignCaption(caption);
  fKindPersonalizado = TKindPersonalizado::eCustom;
}

void TeBitBtn2::SetHint(const QString& hint) {
  AssignHint(hint);
  fKindPersonalizado = TKindPersonalizado::eCustom;
}

bool TeBitBtn2::IsCaptionStored() const {
  // For a preset kind, caption, hint and glyph come from the table when the kind is read back, so
  // they are left out of the description.
  return fKindPersonalizado == TKindPersonalizado::eCustom && TBitBtn::IsCaptionStored();
}

bool TeBitBtn2::IsHintStored() const {
  return fKindPersonalizado == TKindPersonalizado::eCustom && TBitBtn::IsHintStored();
}

bool TeBitBtn2::IsGlyphStored() const {
  return fKindPersonalizado == TKindPersonalizado::eCustom && TBitBtn::IsGlyphStored();
}

void TeBitBtn2::WriteProperties(formdesc::Object* object) const {
  TBitBtn::WriteProperties(object);
  // Any KindPersonalizado entry already in the object is removed before the kind is set. The kind
  // is written for every button, eCustom included.
  object->Remove(QStringLiteral("KindPersonalizado"));
  object->Set(QStringLiteral("KindPersonalizado"),
              formdesc::Identifier{KindName(fKindPersonalizado)});
}

bool TeBitBtn2::ReadProperties(const formdesc::Object& object, QString* error) {
  // Check the kind before anything is applied, so a bad description changes nothing of it.
  TKindPersonalizado kind = TKindPersonalizado::eCustom;
  const formdesc::Value* stored = object.Find(QStringLiteral("KindPersonalizado"));
  if (stored) {
    const auto* ident = std::get_if<formdesc::Identifier>(stored);
    if (!ident || !KindFromName(ident->name, &kind)) {
      if (error) {
        *error = QStringLiteral("%1.KindPersonalizado: kind expected").arg(object.name);
      }
      return false;
    }
  }
  // The base reader calls the overridden SetCaption and SetHint, which set the kind to eCustom.
  // The stored kind is applied afterwards, so its preset values, including its reset of NumGlyphs
  // and ModalResult, replace what was read. Without a stored kind, the kind is left as the texts
  // set it.
  if (!TBitBtn::ReadProperties(object, error)) return false;
  if (stored) SetKindPersonalizado(kind);
  return true;
}
