// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own file dialogs as both window programs show them: files typed by name, columns sized to their contents.
#pragma once

class QFileDialog;
class QObject;
class QTranslator;

namespace varnel {

// Qt's own dialog in every desktop, so that it speaks the program's language and types files by
// name (a platform's dialog could do neither); sizes and dates in the default locale.
void setUpFileDialog(QFileDialog& dialog);

// Lays the dialog out when it is first shown, once its parts have their sizes: the places on the
// left as wide as their names, the size and date columns as wide as the widest the locale writes,
// the type column as wide as its contents, and the dialog grown to hold them. Install it after any
// filter that places the dialog by its size, so that it runs first.
void sizeFileDialogWhenShown(QFileDialog& dialog);

// Qt 6 names file types ("Folder", "Drive" ...) in the context QAbstractFileIconProvider, which
// the Qt 6.4 catalogues of Debian 12 lack; the same catalogues hold them under QFileDialog, where
// Qt 5 asked for them. Installs a translator that answers the one from the other; `qtCatalogue`
// is Qt's installed catalogue and must live as long as `parent`.
void installFileTypeNames(const QTranslator* qtCatalogue, QObject* parent);

}  // namespace varnel
