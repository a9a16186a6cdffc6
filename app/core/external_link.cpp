/*
 * Passes an address to the desktop only if it is valid, names a host and uses http or https.
 */
#include "core/external_link.h"

#include <QDesktopServices>

bool openExternalLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}
