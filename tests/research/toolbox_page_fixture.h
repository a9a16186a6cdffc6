#pragma once
// Toolbox plant pages as the site serves them, for the source parser and photograph research tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ToolboxPageFixture {

inline const QString ImageHost = QStringLiteral("eit-planttoolbox-prod.s3.amazonaws.com");
inline const QString PageUrl = QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/");

inline QString figure(const QString& id, const QString& file, const QString& caption)
{
    return QStringLiteral("<figure><img class=\"img-thumbnail modal_img\" src=\"https://%1/%2?X-Amz-Signature=abc\" "
                          "alt=\"%3\" data-caption=\"%3\" data-attrib=\"Jane Grower\" data-license=\"&lt;a "
                          "href=&quot;https://creativecommons.org/licenses/by/4.0/&quot;&gt;CC BY 4.0&lt;/a&gt;\" "
                          "data-image-id=\"%4\"></figure>")
        .arg(ImageHost, file, caption, id);
}

// A toolbox page as it is served: banner, logo, loading image, a gallery, a modal repeating the first
// figure and sidebar thumbnails of other species.
inline QByteArray toolboxPage(const QString& title, const QStringList& figures)
{
    QString html = QStringLiteral("<html><head><title>%1</title></head><body>"
                                  "<img src=\"https://plants.ces.ncsu.edu/static/banner.jpg\" alt=\"Acer rubrum\">"
                                  "<img src=\"/static/logo.png\" alt=\"logo\"><img src=\"/static/loading.gif\">"
                                  "<div class=\"gallery row\">")
                       .arg(title);
    html += figures.join(QString());
    html += QStringLiteral("</div><div class=\"modal\">") + (figures.isEmpty() ? QString() : figures.first()) +
            QStringLiteral("</div><aside><img src=\"https://%1/other.jpg\" alt=\"Acer rubrum relative\"></aside>"
                           "</body></html>")
                .arg(ImageHost);
    return html.toUtf8();
}

inline const QString Title =
    QStringLiteral("Acer rubrum (Red Maple, Swamp Maple) | North Carolina Extension Gardener Plant Toolbox");

} // namespace ToolboxPageFixture
