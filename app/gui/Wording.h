#pragma once
// The reader's and the run's messages speak of the command line's options
// (--encoding, --missing, --drop, ...); the desktop program says instead
// what to do in its own windows.

#include <QString>
#include <QStringList>

namespace Varnelt {

// Where a message is read: in the import dialog, whose fields make the
// choices, or anywhere else (a message box, the results), where only the
// file can change.
enum class Where { ImportDialog, Elsewhere };

QString InOwnWords(const QString& text, Where where);
QStringList InOwnWords(const QStringList& texts, Where where);

}  // namespace Varnelt
