#pragma once
// Texts a phone or a file may hold that Qt would read as markup, and a walk over every widget of the
// application that finds each place where such a text was read as markup rather than shown as written.

#include <QString>

#include <string>
#include <vector>

namespace tandril::test {

struct HostileText {
    const char* name;
    QString text;  // begins with a marker of its own, "Qz" and a digit and "_"
    bool fitsAFileName;  // no '/', at most 255 bytes of UTF-8
};

// Tags, a picture of /dev/zero, a link, entities, bidi overrides and a 100 kB text.
const std::vector<HostileText>& hostileTexts();

// Every widget's text (labels, text views, buttons), tooltip, accessible name and description, and
// the tooltips of item views' rows; then each visible widget or row whose tooltip holds one of `fed`
// is hovered, and the tooltip Qt shows is read too. Wherever one of `fed` appears (found by its marker) it must read
// as written for as long as it is shown: a place that parts from it where a tag or an entity begins
// read it as markup (bidi controls and other invisible format characters aside, which the app may
// take out). Where several fed texts share a marker (one text cut to several wire limits), it may
// read as any one of them.
// Returns one line for each place that did not.
std::vector<std::string> markupFindings(const std::vector<HostileText>& fed = hostileTexts());

// The longest start of `text` that takes at most `bytes` bytes of UTF-8, as a wire's limit leaves it.
std::string upToBytes(const QString& text, std::size_t bytes);

// What a person sees of a Qt rich text, read without loading any resource it names.
QString seenAsRichText(const QString& html);

}  // namespace tandril::test
