#pragma once
#include <QByteArray>
#include <QString>

// The HTML that photograph sources put inside their answers (Commons descriptions and credits, toolbox
// licence notes), read as a person sees it. A fragment nested too deeply to parse in bounded time raises
// FormatError.
namespace HtmlText {

// The visible text of an HTML fragment, whitespace collapsed.
QString visibleText(const QByteArray& html);
// The href of the fragment's first link, trimmed; empty when it has none.
QString firstLinkHref(const QByteArray& html);

} // namespace HtmlText
