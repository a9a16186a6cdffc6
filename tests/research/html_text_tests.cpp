#include "research/html_text.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlText, HtmlExpandsOnlyTheStandardEntities)
{
    // An internal subset declaring entities (a "billion laughs") defines nothing: only HTML's own entities
    // are read, and an unknown reference stays as written.
    QByteArray page = "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c)
        page +=
            QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&").append(char(c - 1)).append(';').repeated(10) + "\">";
    page += "]><html><body><p>&j; &amp; &lt;b&gt; &eacute;</p></body></html>";
    const QString text = HtmlText::visibleText(page);
    EXPECT_FALSE(text.contains("aaaaaaaaaa")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("&j; & <b> \u00e9")) << text.toStdString();
}

TEST(HtmlText, HtmlTextReadsAsABrowserShowsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<a href=\"/u/1\">Ann</a>, <a href=\"/u/2\">Bob</a>", "Ann, Bob"},
        {"Ann , Bob ; Cy .", "Ann, Bob; Cy."},
        {"<b>Photo</b>: Ann ( <i>CC BY</i> )", "Photo: Ann (CC BY)"},
        {"Ann <b>Lee</b>", "Ann Lee"},
        {"<span>Ann</span><span>Lee</span>", "AnnLee"},
        {"<p>One</p><p>Two</p>", "One Two"},
        {"Line<br>break", "Line break"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"<script>var a = 1;</script><style>p {}</style>Text", "Text"},
        {"  \n ", ""},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(HtmlText::visibleText(html), QString::fromUtf8(text)) << html;
    // Malformed UTF-8 and NULs are read as replacement characters, not as the end of the page.
    EXPECT_EQ(HtmlText::visibleText(QByteArray("bad \xff byte\0 here", 16)), "bad \ufffd byte\ufffd here");
}

} // namespace
