// The product's texts as the window's files show them: a text of textos.h as a QString,
// numbers in the Brazilian format, and the data sources' line breaks. Private to the
// window library.
#pragma once

#include <QLocale>
#include <QString>

// A text of textos.h as Qt shows it.
inline QString Texto(const char* texto) { return QString::fromUtf8(texto); }

// Brazilian Portuguese, for numbers, sizes and dates whatever the system's locale.
inline const QLocale& Brasil() {
  static const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  return brasil;
}

// Message texts keep the data sources' line breaks, which may be a lone carriage return.
inline QString QuebrasDeLinha(QString texto) {
  texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return texto;
}
