// SPDX-License-Identifier: GPL-3.0-or-later
// BrowseForFolder: the modal folder chooser of the two "…" buttons.
#pragma once

#include <QString>

class QWidget;

namespace varnel {

// Shows the folder chooser modally over parent with the title; returns the full path of the
// chosen directory, or an empty text when the user cancelled.
QString BrowseForFolder(QWidget* parent, const QString& title);

}  // namespace varnel
