// Placeholder until the export is built; see the export issue.
#include "app/ExportCommand.h"

namespace varnel {

void runExportCommand(QWidget*, const QString&, const QString&) {}

}  // namespace varnel
