/*
 * Parses the fragment afresh on each call and reads either its text or its first anchor from the
 * tree.
 */
#include "research/html_text.h"

#include "core/html.h"

namespace HtmlText {

QString visibleText(const QByteArray& html)
{
    const Html::Document doc(html);
    return Html::textOf(doc.root());
}

QString firstLinkHref(const QByteArray& html)
{
    const Html::Document doc(html);
    const Html::Node a = Html::findFirst(doc.root(), "a");
    return a ? a.attribute("href").trimmed() : QString();
}

} // namespace HtmlText
