// The window's file and folder dialogs: Qt's own on Linux, sizes and dates in the
// Brazilian formats, and no trace left in Qt's settings. Private to the window library.
#pragma once

#include <QFileDialog>
#include <QString>

// The root folder of the current drive ("/" on Linux).
QString RaizAtual();

// Shows a file or folder dialog; the chosen path, or "" when cancelled. `sufixo`: the
// extension a typed name without one gets.
QString MostraDialogoDeArquivo(QWidget* pai, QFileDialog::FileMode modo,
                               QFileDialog::AcceptMode aceite, const QString& titulo,
                               const QString& inicio, const QString& filtro,
                               const QString& sufixo = QString());
