/*
 * Captures the folder prompt of the import dialog with a path already filled in, at two widths.
 */
#include "screenshot_registry.h"

#include "import/disposable_import_dialog.h"

#include <QLineEdit>

SORRELANE_SCREENSHOT("import-disposable-folder-prompt")
{
    DisposableImportDialog dialog;
    dialog.folderEdit()->setText(QStringLiteral("/tmp/ZQV_X18C7_a1b2c3"));
    ctx.capture(&dialog, QSize(560, 220));
    ctx.capture(&dialog, QSize(360, 260), QStringLiteral("narrow"));
}
