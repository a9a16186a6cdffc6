#pragma once
#include <QUrl>

// Opens an http or https address in the default browser. Any other scheme (file:, javascript:, a
// relative address) is refused and nothing opens; the result tells whether the address was handed over.
bool openExternalLink(const QUrl& url);
