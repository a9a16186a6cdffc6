#include "research/html_text.h"

#include "core/html.h"

namespace HtmlText {

QString visibleText(const QByteArray& html)
{
    const html::Document doc(html);
    return html::textOf(doc.root());
}

QString firstLinkHref(const QByteArray& html)
{
    const html::Document doc(html);
    const html::Node a = html::findFirst(doc.root(), "a");
    return a ? a.attribute("href").trimmed() : QString();
}

} // namespace HtmlText
