/*
 * Hands web addresses and local folders to the desktop through QDesktopServices. Both link
 * functions apply the same address test first, so a refused address never reaches the system.
 */
#include "core/external_link.h"

#include <QDesktopServices>
#include <QDir>

namespace {
bool webAddress(const QUrl& url)
{
    // A host is required too: "https:page" has the right scheme but is refused because it names no
    // host.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

bool openExternalLink(const QUrl& url)
{
    return webAddress(url) && QDesktopServices::openUrl(url);
}

QString openExternalLinkOrReason(const QUrl& url)
{
    if (!webAddress(url))
        return QStringLiteral("Only web addresses (http or https) can be opened.");
    if (QDesktopServices::openUrl(url))
        return QString();
    // Fully encoded, the address stays plain ASCII when copied by hand.
    return QStringLiteral("No web browser could be started. Open this address in a browser yourself: ") +
           url.toString(QUrl::FullyEncoded);
}

QString openLocalFolderOrReason(const QString& folder)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return QString();
    return QStringLiteral("No file manager could be started. Open this folder yourself: ") +
           QDir::toNativeSeparators(folder);
}
