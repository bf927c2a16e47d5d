// The product's texts as the window's files show them: a text of textos.h as a QString,
// and numbers in the Brazilian format. Private to the window library.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

// A text of textos.h as Qt shows it.
inline QString Texto(const char* texto) { return QString::fromUtf8(texto); }
inline QString Texto(const std::string& texto) { return QString::fromStdString(texto); }

// Brazilian Portuguese, for numbers, sizes and dates whatever the system's locale.
inline const QLocale& Brasil() {
  static const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  return brasil;
}
