// SPDX-License-Identifier: GPL-3.0-or-later
// The folder chooser, through the dialog interface.
#include "app/FolderChooser.h"

#include "app/Dialogs.h"

namespace varnel {

QString BrowseForFolder(QWidget* parent, const QString& title) { return dialogs().getExistingDirectory(parent, title); }

}  // namespace varnel
