#pragma once
#include <QString>
#include <QUrl>

// Opens an http or https address in the default browser. Any other scheme (file:, javascript:, a
// relative address) is refused and nothing opens; the result tells whether the address was handed over.
bool openExternalLink(const QUrl& url);

// openExternalLink, and why nothing opened: empty when the address was handed over, else the sentence a
// notice shows (a refused address, or no browser that could be started).
QString openExternalLinkOrReason(const QUrl& url);

// Opens a local folder in the file manager: empty when it was handed over, else the sentence a notice shows
// (no file manager could be started, with the folder's path so the user can go there).
QString openLocalFolderOrReason(const QString& folder);
